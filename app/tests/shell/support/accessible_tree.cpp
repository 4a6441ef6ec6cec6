/*
 * Reads the accessibility trees of one process's shown windows over AT-SPI into plain structs that
 * tests can query. Small owners release what libatspi returns, and the AT-SPI connection and
 * desktop object are created once on first use. for_each_shown_window clears the desktop's cache,
 * matches applications by process id and keeps only windows in the showing state. for_each_below
 * then visits every object beneath a window in depth-first pre-order. accessible_windows copies
 * each object's role, name, text pieces, box and focus into AccessibleObject, while act_on instead
 * triggers action 0 on a matching object.
 */
#include "support/accessible_tree.hpp"

#include <atspi/atspi.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

namespace testing_support {
namespace {

// Owners of what libatspi hands out.
struct Unref {
    // libatspi hands the caller a reference to each object it returns, so Ref drops that reference
    // when it leaves scope.
    void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;
struct Free {
    void operator()(void* memory) const { g_free(memory); }
};

// Takes ownership of a g_malloc'd string and frees it; a null string becomes an empty std::string.
std::string take_text(gchar* text) {
    std::unique_ptr<gchar, Free> owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

// Collapses runs of whitespace into single spaces and trims both ends, e.g. "  Save \n file "
// becomes "Save file"; all-whitespace input becomes empty.
std::string folded(const std::string& text) {
    std::istringstream words(text);
    std::string word;
    std::string line;
    while (words >> word) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

// The static initializer runs atspi_init once, on the first call; the desktop pointer is never
// unreferenced and lasts for the process.
AtspiAccessible* desktop() {
    static AtspiAccessible* made = [] {
        atspi_init();
        return atspi_get_desktop(0);
    }();
    return made;
}

// A node whose state set cannot be read counts as not being in the state.
bool in_state(AtspiAccessible* node, AtspiStateType state) {
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node));
    return states && atspi_state_set_contains(states.get(), state);
}

// Nodes without a component interface, or whose extents cannot be read, get an all-zero box.
Box box_of(AtspiAccessible* node) {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(node));
    if (!component) {
        return {};
    }
    std::unique_ptr<AtspiRect, Free> rect(
        atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr));
    return rect ? Box{rect->x, rect->y, rect->width, rect->height} : Box{};
}

std::vector<std::string> texts_of(AtspiAccessible* node) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(node));
    if (!text) {
        return {};
    }
    // Reads the whole text, from character 0 up to the character count.
    const gint count = atspi_text_get_character_count(text.get(), nullptr);
    const std::string whole = take_text(atspi_text_get_text(text.get(), 0, count, nullptr));
    // An object inside the text stands as U+FFFC.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // U+FFFC takes three bytes in UTF-8, hence the step of 3. For example, "Hi<FFFC><FFFC>there"
    // gives "Hi" and "there"; the empty piece between the two markers is dropped.
    for (std::size_t at = whole.find("\xef\xbf\xbc");; at = whole.find("\xef\xbf\xbc", start)) {
        const std::string piece =
            folded(whole.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (at == std::string::npos) {
            break;
        }
        start = at + 3;
    }
    return pieces;
}

// Pre-order: a node is visited before its children, so objects keep tree order; the starting node
// itself is not visited, and each child's reference is released after its subtree.
void for_each_below(AtspiAccessible* node, const std::function<void(AtspiAccessible*)>& visit) {
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, nullptr));
        if (child) {
            visit(child.get());
            for_each_below(child.get(), visit);
        }
    }
}

// Each shown window (frame) of the process `pid`, read anew.
void for_each_shown_window(pid_t pid, const std::function<void(AtspiAccessible*)>& visit) {
    AtspiAccessible* root = desktop();
    // Without clearing the cache, a second read could return names and states cached by an earlier
    // call.
    atspi_accessible_clear_cache(root);
    const gint count = atspi_accessible_get_child_count(root, nullptr);
    for (gint i = 0; i < count; ++i) {
        Ref<AtspiAccessible> application(atspi_accessible_get_child_at_index(root, i, nullptr));
        // Children of the desktop are applications; those belonging to other processes are
        // skipped.
        if (!application ||
            static_cast<pid_t>(atspi_accessible_get_process_id(application.get(), nullptr)) != pid) {
            continue;
        }
        const gint windows = atspi_accessible_get_child_count(application.get(), nullptr);
        for (gint w = 0; w < windows; ++w) {
            Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.get(), w, nullptr));
            // Only windows in the showing state are visited; hidden ones are skipped.
            if (window && in_state(window.get(), ATSPI_STATE_SHOWING)) {
                visit(window.get());
            }
        }
    }
}

}  // namespace

// Edges are inclusive: 0,0 100x50 contains 10,10 90x40, because 10+90 <= 0+100 and 10+40 <= 0+50.
bool Box::contains(const Box& inner) const {
    return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width &&
           inner.y + inner.height <= y + height;
}

bool AccessibleWindow::has(const std::string& role, const std::string& name) const {
    return std::ranges::any_of(objects,
                               [&](const AccessibleObject& o) { return o.role == role && o.name == name; });
}

// Both sides are folded; texts_of has already folded each piece, so "Save   file" matches a name
// "Save file".
bool AccessibleWindow::tells(const std::string& text) const {
    const std::string wanted = folded(text);
    return std::ranges::any_of(objects, [&](const AccessibleObject& o) {
        return folded(o.name) == wanted || std::ranges::find(o.texts, wanted) != o.texts.end();
    });
}

const AccessibleObject* AccessibleWindow::focused() const {
    // Depth first, the innermost focused object comes last.
    const auto last = std::ranges::find_if(objects.rbegin(), objects.rend(),
                                           [](const AccessibleObject& o) { return o.focused; });
    // Converts the reverse iterator back to the element's address, which stays valid only as long
    // as objects is unchanged.
    return last == objects.rend() ? nullptr : &*last;
}

std::string AccessibleWindow::describe() const {
    std::string lines =
        fmt::format("window \"{}\" at {},{} {}x{}\n", title, box.x, box.y, box.width, box.height);
    for (const auto& o : objects) {
        std::string texts;
        for (const auto& t : o.texts) {
            texts += fmt::format(" \"{}\"", t);
        }
        lines += fmt::format("  {} \"{}\"{} at {},{} {}x{}\n", o.role, o.name, texts, o.box.x, o.box.y,
                             o.box.width, o.box.height);
    }
    return lines;
}

std::map<std::string, std::string> accessible_environment() {
    // The display's launcher turns the bridge off for the toolkit and the engine alike.
    return {{"NO_AT_BRIDGE", "0"}};
}

std::vector<AccessibleWindow> accessible_windows(pid_t pid) {
    std::vector<AccessibleWindow> found;
    for_each_shown_window(pid, [&](AtspiAccessible* window) {
        // The window's title is its accessible name; its objects are filled in by the walk below.
        AccessibleWindow read{take_text(atspi_accessible_get_name(window, nullptr)), box_of(window), {}};
        for_each_below(window, [&](AtspiAccessible* node) {
            read.objects.push_back({take_text(atspi_accessible_get_role_name(node, nullptr)),
                                    take_text(atspi_accessible_get_name(node, nullptr)), texts_of(node),
                                    box_of(node), in_state(node, ATSPI_STATE_FOCUSED)});
        });
        found.push_back(std::move(read));
    });
    return found;
}

bool act_on(pid_t pid, const std::string& role, const std::string& name) {
    bool acted = false;
    for_each_shown_window(pid, [&](AtspiAccessible* window) {
        for_each_below(window, [&](AtspiAccessible* node) {
            // Once acted is true, the remaining nodes are still walked but skipped; a match with
            // no action, or whose action fails, leaves acted false, so later matches are tried.
            if (acted || take_text(atspi_accessible_get_role_name(node, nullptr)) != role ||
                take_text(atspi_accessible_get_name(node, nullptr)) != name) {
                return;
            }
            Ref<AtspiAction> action(atspi_accessible_get_action_iface(node));
            acted = action && atspi_action_do_action(action.get(), 0, nullptr);
        });
    });
    return acted;
}

}  // namespace testing_support
