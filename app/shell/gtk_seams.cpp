/*
 * Bridges the application's seams to GTK and the desktop. Window actions and events are checked
 * against WebWindows' label set on the calling thread, then posted to the UI thread, and they
 * return before that thread runs them. Queries use the helper ask_ui, or, for cookies, a promise
 * filled by a WebKit callback. The notifier, the autostart entry and the URL opener each stand
 * alone and share only the error helpers and post_to_ui.
 */
#include "shell/gtk_seams.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <future>

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/backend/backend_login.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/platform/file_io.hpp"
#include "shell/app_folders.hpp"
#include "shell/ui_thread.hpp"

namespace quillmoor_lib::shell {
namespace {

state::ShellResult no_window(std::string_view label) {
    return std::unexpected(state::ShellError{state::ShellError::Kind::no_window,
                                             fmt::format("no window with the label {}", label)});
}

state::ShellResult failed(std::string message) {
    return std::unexpected(state::ShellError{state::ShellError::Kind::failed, std::move(message)});
}

// True only on the thread that has acquired the default main context, which is the thread running
// the UI loop.
bool on_ui_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

// Runs `query` on the UI thread and waits for its answer; directly when already there.
template <typename F>
auto ask_ui(F query) -> std::invoke_result_t<F> {
    // On the UI thread, waiting on the future would block the loop that has to run the task, so
    // the query runs in place.
    if (on_ui_thread()) {
        return query();
    }
    // Held through a shared pointer so the posted lambda can be copied even though a packaged_task
    // can only be moved. An exception from `query` reaches the caller through the future.
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(query));
    auto answer = task->get_future();
    post_to_ui([task] { (*task)(); });
    // Blocks the calling thread until the UI loop has run the task.
    return answer.get();
}

}  // namespace

state::ShellResult GtkWindowSeams::post_event(WebWindows::EventReceivers receivers, std::string_view event,
                                              std::string_view payload) {
    // The views are copied into strings because the caller's text may be gone by the time the UI
    // thread emits. Success here means only that the event was posted.
    post_to_ui([this, receivers = std::move(receivers), event = std::string(event),
                payload = std::string(payload)] { windows_.emit(event, payload, receivers); });
    return {};
}

state::ShellResult GtkWindowSeams::emit_all(std::string_view event, std::string_view payload) {
    return post_event(WebWindows::EveryWindow{}, event, payload);
}

state::ShellResult GtkWindowSeams::emit_shown(std::string_view event, std::string_view payload) {
    // Checked on the calling thread, so while no app window is shown the event is dropped and
    // still counts as success.
    if (!windows_.any_app_window_shown()) {
        return {};
    }
    return post_event(WebWindows::ShownWindows{}, event, payload);
}

state::ShellResult GtkWindowSeams::emit_to(std::string_view label, std::string_view event,
                                           std::string_view payload) {
    // A missing label is answered at once, but a window can still be destroyed before the posted
    // emit runs.
    if (!windows_.has_label(label)) {
        return no_window(label);
    }
    return post_event(std::string(label), event, payload);
}

state::ShellResult GtkWindowSeams::post_window_action(std::string_view label, WindowAction action) {
    if (!windows_.has_label(label)) {
        return no_window(label);
    }
    // WindowAction is a plain function pointer, so only lambdas without captures, like those
    // below, convert to it. The label travels as a copied string.
    post_to_ui([this, action, label = std::string(label)] { action(windows_, label); });
    return {};
}

state::ShellResult GtkWindowSeams::show(std::string_view label) {
    return post_window_action(label,
                              [](WebWindows& windows, std::string_view label) { windows.show(label); });
}
state::ShellResult GtkWindowSeams::hide(std::string_view label) {
    return post_window_action(label,
                              [](WebWindows& windows, std::string_view label) { windows.hide(label); });
}
state::ShellResult GtkWindowSeams::unminimise(std::string_view label) {
    return post_window_action(label,
                              [](WebWindows& windows, std::string_view label) { windows.unminimise(label); });
}
state::ShellResult GtkWindowSeams::focus(std::string_view label) {
    return post_window_action(label,
                              [](WebWindows& windows, std::string_view label) { windows.focus(label); });
}
state::ShellResult GtkWindowSeams::destroy(std::string_view label) {
    return post_window_action(label,
                              [](WebWindows& windows, std::string_view label) { windows.destroy(label); });
}

bool GtkWindowSeams::is_visible(std::string_view label) {
    return ask_ui([this, label = std::string(label)] { return windows_.is_visible(label); });
}

state::ShellResult GtkWindowSeams::open_external(const state::ExternalWindow& window,
                                                 state::ExternalWindowHooks hooks) {
    // A second window under an existing label is refused before anything is posted.
    if (windows_.has_label(window.label)) {
        return failed(fmt::format("a window with the label {} already exists", window.label));
    }
    ExternalPage page{window.label,
                      window.url,
                      window.title,
                      window.width,
                      window.height,
                      std::move(hooks.page_loaded),
                      std::move(hooks.destroyed)};
    post_to_ui([this, page = std::move(page)]() mutable {
        // Copied out first because open_external takes the page, and the hook is needed after that
        // when the opening fails.
        auto destroyed = page.destroyed;
        if (auto opened = windows_.open_external(std::move(page)); !opened) {
            recorder_core::base::logging::get(state::log_targets::app)
                ->error("could not open a window: {}", opened.error());
            // Whoever waits for the window learns that there is none.
            if (destroyed) {
                destroyed();
            }
        }
    });
    return {};
}

std::expected<std::vector<recorder_core::backend::Cookie>, state::ShellError> GtkWindowSeams::cookies(
    std::string_view label, std::string_view url) {
    using Answer = std::expected<std::vector<recorder_core::backend::Cookie>, state::ShellError>;
    // The promise sits in a struct behind a shared pointer, so the posted lambda and the WebKit
    // callback refer to the same promise.
    struct Pending {
        std::promise<Answer> answer;
    };
    auto pending = std::make_shared<Pending>();
    auto answer = pending->answer.get_future();
    auto start = [this, pending, label = std::string(label), url = std::string(url)] {
        WebKitWebView* view = windows_.web_view(label);
        // The label is resolved on the UI thread, and an unknown one fills the promise with
        // no_window instead of failing before the post.
        if (view == nullptr) {
            pending->answer.set_value(std::unexpected(state::ShellError{
                state::ShellError::Kind::no_window, fmt::format("no window with the label {}", label)}));
            return;
        }
        WebKitCookieManager* manager =
            webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
        webkit_cookie_manager_get_cookies(
            manager, url.c_str(), nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                // The user data is a heap copy of the shared pointer, made at the call below. It
                // keeps Pending alive until the callback runs and is deleted at its end.
                auto* waiting = static_cast<std::shared_ptr<Pending>*>(data);
                GError* error = nullptr;
                GList* list =
                    webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
                if (error != nullptr) {
                    (*waiting)->answer.set_value(
                        std::unexpected(state::ShellError{state::ShellError::Kind::failed, error->message}));
                    g_error_free(error);
                } else {
                    std::vector<recorder_core::backend::Cookie> cookies;
                    for (GList* item = list; item != nullptr; item = item->next) {
                        auto* cookie = static_cast<SoupCookie*>(item->data);
                        // Only each cookie's name and value are kept. The list and its cookies are
                        // freed right after.
                        cookies.push_back({soup_cookie_get_name(cookie), soup_cookie_get_value(cookie)});
                    }
                    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                    (*waiting)->answer.set_value(std::move(cookies));
                }
                delete waiting;
            },
            new std::shared_ptr<Pending>(pending));
    };
    // On the UI thread, start runs directly and the loop is turned by hand until the callback has
    // set the promise. Elsewhere, the caller blocks in answer.get() until the posted start and its
    // callback have run.
    if (on_ui_thread()) {
        start();
        // The answer arrives through the loop: turn it until then.
        while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            g_main_context_iteration(nullptr, TRUE);
        }
    } else {
        post_to_ui(std::move(start));
    }
    return answer.get();
}

state::ShellResult DesktopNotifier::notify(std::string_view title, std::string_view body) {
    post_to_ui([title = std::string(title), body = std::string(body)] {
        GError* error = nullptr;
        // If no bus can be had, the failure is only logged, since the caller was already told
        // success.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            recorder_core::base::logging::get(state::log_targets::app)
                ->warn("could not reach the notification service: {}", error->message);
            g_error_free(error);
            return;
        }
        // Sent without waiting for the answer: the loop that waits would keep the windows from drawing and a
        // second start from being answered for as long as the notification service takes, up to the bus's
        // time-out of 25 s for one that hangs.
        const gchar* const no_actions[] = {nullptr};
        // The arguments follow the notification service's Notify call: application name, 0 to ask
        // for a new notification rather than replace one, no icon, the title, the body, no
        // actions, empty hints and -1 for the server's default expiry.
        g_dbus_connection_call(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            g_variant_new("(susss^as@a{sv}i)", "Quillmoor", 0u, "", title.c_str(), body.c_str(), no_actions,
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer) {
                GError* error = nullptr;
                if (GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
                    g_variant_unref(reply);
                    return;
                }
                recorder_core::base::logging::get(state::log_targets::app)
                    ->warn("could not show the notification: {}", error->message);
                g_error_free(error);
            },
            nullptr);
        g_object_unref(bus);
    });
    return {};
}

XdgAutostart::XdgAutostart(std::filesystem::path entry_path, std::filesystem::path executable)
    : entry_path_(std::move(entry_path)), executable_(std::move(executable)) {}

// Example: the executable /opt/a$b gives Exec="/opt/a\\$b" and /opt/a\b gives Exec="/opt/a\\\\b",
// two backslashes per escape level as described above.
std::string XdgAutostart::entry_text(const std::filesystem::path& executable) {
    // The Exec key quotes the path; inside the quotes ", `, $ and \ are escaped with a backslash, and the
    // key's value escapes each backslash once more.
    std::string quoted;
    for (char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            quoted += "\\\\\\\\";
        } else {
            quoted += c;
        }
    }
    return fmt::format(
        "[Desktop Entry]\nType=Application\nName=Quillmoor\nExec=\"{}\" --autostart\nTerminal=false\n"
        "NoDisplay=true\nX-GNOME-Autostart-enabled=true\n",
        quoted);
}

state::ShellResult XdgAutostart::set_enabled(bool enabled) {
    std::error_code error;
    if (!enabled) {
        // Removing an entry that is not there sets no error, so disabling twice succeeds.
        std::filesystem::remove(entry_path_, error);
        return error ? failed(fmt::format("could not remove {}: {}", entry_path_.string(), error.message()))
                     : state::ShellResult{};
    }
    // Written whole or not at all; the folders it makes, and the entry, are the user's alone.
    if (auto written = recorder_core::platform::replace_file_durably(entry_path_, entry_text(executable_));
        !written) {
        return failed(fmt::format("could not write {}: {}", entry_path_.string(), written.error().display()));
    }
    return {};
}

std::expected<bool, state::ShellError> XdgAutostart::is_enabled() {
    std::error_code error;
    // Being enabled means only that the file exists. Its content is not read.
    const bool exists = std::filesystem::exists(entry_path_, error);
    if (error) {
        return std::unexpected(state::ShellError{state::ShellError::Kind::failed, error.message()});
    }
    return exists;
}

state::ShellResult DesktopUrlOpener::open(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://") && !url.starts_with("mailto:")) {
        return failed(fmt::format("only web and mail addresses are opened, not {}", url));
    }
    // The launch runs on the UI thread, and its failure (no browser to be had) is the answer.
    return ask_ui([url = std::string(url)]() -> state::ShellResult {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            // The error is read defensively, so a false return without a GError still yields text.
            std::string text = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            return failed(std::move(text));
        }
        return {};
    });
}

std::expected<std::filesystem::path, std::string> autostart_entry_path() {
    auto config_home = xdg_base_folder("XDG_CONFIG_HOME", ".config");
    if (!config_home) {
        // The error text from xdg_base_folder is passed on unchanged.
        return std::unexpected(config_home.error());
    }
    // The file name is app_identifier followed by ".desktop", inside an "autostart" folder under
    // the config base.
    return *config_home / "autostart" / fmt::format("{}.desktop", app_identifier);
}

}  // namespace quillmoor_lib::shell
