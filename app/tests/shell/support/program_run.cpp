/*
 * Starts the built program with posix_spawn in a home folder the test owns, with a rebuilt
 * environment and its output appended to files there, and tracks it by pid through ProgramRun.
 * wait_exit is the one place that reaps the process and keeps its exit code; running and the
 * destructor go through it. The free functions work on the X display through one shared, lazily
 * opened connection. They list viewable top-level windows with title, size and _NET_WM_PID, grab
 * window images to test for drawn content or to find a colour, and send close requests, clicks and
 * key presses through XTest.
 */
#include "support/program_run.hpp"

// Before X11's headers, whose macros (None, Bool) would break the test framework's.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/gtk_loop.hpp"
#include "support/whole_file.hpp"

// The test's own environment, copied as the base of the program's.
extern char** environ;

namespace testing_support {
namespace {

// Opened on first use and then shared by every X function below.
Display* display() {
    static Display* opened = XOpenDisplay(nullptr);
    return opened;
}

// The window's property `name` of `type`: its items (bytes for 8-bit items, a long each for 32-bit ones),
// and the size of an item in bits; no items when the window has no such property.
struct Property {
    std::vector<unsigned char> items;
    int format = 0;
};
// Reads up to `length` 32-bit units from offset 0 without deleting the property. Xlib hands
// format-32 items back as longs, so one CARDINAL fills sizeof(long) bytes (8 on a 64-bit system),
// while format 8 gives one byte per item.
Property window_property(Window window, const char* name, Atom type, long length) {
    Atom actual_type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Property property;
    if (XGetWindowProperty(display(), window, XInternAtom(display(), name, False), 0, length, False, type,
                           &actual_type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const std::size_t item_size = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        property.items.assign(data, data + count * item_size);
        property.format = format;
        XFree(data);
    }
    return property;
}

// Up to 1024 units of UTF-8 text; a window without the property gets an empty title.
std::string window_title(Window window) {
    const auto title =
        window_property(window, "_NET_WM_NAME", XInternAtom(display(), "UTF8_STRING", False), 1024);
    return std::string(title.items.begin(), title.items.end());
}

pid_t window_pid(Window window) {
    const auto pid = window_property(window, "_NET_WM_PID", XA_CARDINAL, 1);
    // Anything but exactly one 32-bit item, including a missing property, answers 0.
    if (pid.format != 32 || pid.items.size() != sizeof(long)) {
        return 0;
    }
    long value = 0;
    std::memcpy(&value, pid.items.data(), sizeof(long));
    return static_cast<pid_t>(value);
}

}  // namespace

std::filesystem::path program_path() {
    return std::filesystem::path(QM_TEST_BINARY_DIR) / "app/shell/quillmoor";
}

ProgramRun::ProgramRun(const std::filesystem::path& home, std::vector<std::string> arguments,
                       std::map<std::string, std::string> environment, std::vector<std::string> launcher)
    : home_(home) {
    std::filesystem::create_directories(home / "runtime");
    // The runtime folder is made owner-only, as an XDG runtime directory is expected to be.
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    std::map<std::string, std::string> env;
    // Copies the test's environment into a map; an entry without '=' becomes a key with an empty
    // value.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        env[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    // Without these variables the program falls back to the XDG folders under the new HOME.
    for (const char* xdg : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        env.erase(xdg);
    }
    env["HOME"] = home.string();
    env["XDG_RUNTIME_DIR"] = (home / "runtime").string();
    // Keeps GTK from starting its accessibility bridge.
    env["NO_AT_BRIDGE"] = "1";
    // Applied last, so the caller's `environment` overrides the copied environment and the HOME
    // and XDG_RUNTIME_DIR set above.
    for (auto& [key, value] : environment) {
        env[key] = value;
    }
    std::vector<std::string> env_texts;
    for (auto& [key, value] : env) {
        env_texts.push_back(key + "=" + value);
    }
    // envp and argv only point into env_texts, launcher, program and arguments, all of which stay
    // alive until posix_spawn returns.
    std::vector<char*> envp;
    for (auto& text : env_texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::string program = program_path().string();
    std::vector<char*> argv;
    // Launcher words come first, then the program's path, then the arguments. With launcher {"L",
    // "-a"} and arguments {"--b"}, argv is L -a <program> --b. argv.front() is what gets spawned,
    // and posix_spawn does not search PATH, so it must be a path.
    for (auto& part : launcher) {
        argv.push_back(part.data());
    }
    argv.push_back(program.data());
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (home / "stdout.txt").string();
    const std::string err = (home / "stderr.txt").string();
    // O_APPEND means several runs in the same home add to the same files rather than replacing
    // them.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (posix_spawn(&pid_, argv.front(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;  // never a pid to wait for or kill: -1 would mean every process
        // With exit_code_ already set, wait_exit answers at once and running is false, so the
        // destructor never signals.
        exit_code_ = 127;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ProgramRun::~ProgramRun() {
    if (running()) {
        // SIGKILL, then up to 10 seconds to reap the process.
        kill(pid_, SIGKILL);
        wait_exit(std::chrono::seconds(10));
    }
    // A sanitizer's report from the program fails the test that started it: most tests end the program with
    // the kill above, before the sanitizer could give its exit status.
    const std::string errors = error_output();
    EXPECT_EQ(errors.find("Sanitizer:"), std::string::npos) << errors;
}

// Polls waitpid without blocking every 20 ms until the child is reaped or the deadline passes;
// with a timeout of 0 it makes one attempt. Once exit_code_ is set, later calls return it without
// calling waitpid.
std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_code_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A death by signal maps to 128 plus the signal, so SIGKILL (9) gives 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_code_;
}

bool ProgramRun::running() {
    return !wait_exit(std::chrono::milliseconds(0));
}

std::string ProgramRun::error_output() const {
    return read_file(home_ / "stderr.txt");
}

std::string ProgramRun::log() const {
    return read_file(home_ / ".local/state/eu.tarnwick.quillmoor/logs/Quillmoor.log");
}

std::string ProgramRun::thread_stacks() const {
    // Only the threads and their frames, without arguments: the debugger's other lines would push them out of
    // a failure's shortened output.
    const std::string command = fmt::format(
        "gdb -batch -nx -p {} -ex 'set print frame-arguments none' -ex 'set print address off' "
        "-ex 'thread apply all bt 10' 2>&1 | grep -E '^(Thread|#)'",
        static_cast<int>(pid_));
    // popen runs the command through the shell, and everything is read until its output ends. An
    // empty result, meaning no gdb or no matching lines, is replaced by a hint.
    std::string stacks;
    if (FILE* output = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t read = fread(buffer, 1, sizeof buffer, output)) {
            stacks.append(buffer, read);
        }
        pclose(output);
    }
    return stacks.empty() ? "no thread stacks (is gdb installed?)\n" : stacks;
}

std::vector<pid_t> ProgramRun::web_processes() const {
    // The children of each of the program's threads: a few small files, read far quicker than every
    // process's.
    std::vector<pid_t> found;
    std::error_code failed;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid_) / "task";
    // `failed` takes any error instead of an exception, so an ended program yields an empty list.
    for (const auto& task : std::filesystem::directory_iterator(tasks, failed)) {
        std::istringstream children(read_file(task.path() / "children"));
        // Each children file lists pids separated by spaces; the loop reads them until the stream
        // fails.
        for (pid_t child = 0; children >> child;) {
            // "pid (name) state ...": the name is cut to 15 characters.
            const std::string stat = read_file(fmt::format("/proc/{}/stat", static_cast<int>(child)));
            // rfind finds the end of the name even when the name holds parentheses, and the
            // character after ") " is the state. Zombie ('Z') children are left out, and the name
            // test uses the cut form.
            const auto close = stat.rfind(") ");
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
                stat.find(" (WebKitWebProces)") != std::string::npos) {
                found.push_back(child);
            }
        }
    }
    return found;
}

std::vector<ShownWindow> shown_windows() {
    std::vector<ShownWindow> shown;
    Display* x = display();
    // XSync first, so requests sent earlier (closes, clicks) are handled before the tree is
    // queried.
    XSync(x, False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists the root's children from bottom to top. Only viewable windows wider than 20
    // pixels are kept.
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) {
        return shown;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(x, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
            attributes.width > 20) {
            shown.push_back({children[i], window_title(children[i]), attributes.width, attributes.height,
                             window_pid(children[i])});
        }
    }
    XFree(children);
    return shown;
}

std::string describe_shown_windows() {
    std::string described;
    for (const auto& window : shown_windows()) {
        XWindowAttributes attributes{};
        // The position is read again for each window, relative to its parent, here the root.
        XGetWindowAttributes(display(), window.id, &attributes);
        described += fmt::format("window \"{}\" {}x{} at {},{} of process {}\n", window.title, window.width,
                                 window.height, attributes.x, attributes.y, static_cast<int>(window.pid));
    }
    return described;
}

std::optional<ShownWindow> shown_window(const std::string& title, int width, int height) {
    for (auto& window : shown_windows()) {
        // The first exact match from the bottom of the stack is answered.
        if (window.title == title && window.width == width && window.height == height) {
            return window;
        }
    }
    return std::nullopt;
}

std::optional<ShownWindow> shown_main() {
    // The main window is found only by its exact title and a size of exactly 1000 by 680.
    return shown_window("Quillmoor", 1000, 680);
}

bool window_has_content(unsigned long id) {
    Display* x = display();
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, id, &attributes) == 0) {
        return false;
    }
    // Grabs the whole window, then samples every second pixel in both directions and stops at
    // three distinct pixel values. Fewer than three, such as a plain background or a background
    // with one other colour, answers false.
    XImage* image = XGetImage(x, id, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return false;
    }
    std::set<unsigned long> colours;
    for (int y = 0; y < attributes.height && colours.size() < 3; y += 2) {
        for (int px = 0; px < attributes.width && colours.size() < 3; px += 2) {
            colours.insert(XGetPixel(image, px, y));
        }
    }
    XDestroyImage(image);
    return colours.size() >= 3;
}

void request_close(unsigned long id) {
    Display* x = display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Sent straight to the window with no event mask, so only the window's owner receives it;
    // XFlush sends it without waiting for a reply.
    XSendEvent(x, id, False, NoEventMask, &event);
    XFlush(x);
}

// Scans every pixel, compares its low 24 bits with `rgb`, and answers the centre of the matching
// pixels' bounding box. Matches spanning x 10 to 30 and y 5 to 15 give (20, 10).
std::optional<Point> find_colour(unsigned long id, unsigned long rgb) {
    Display* x = display();
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, id, &attributes) == 0) {
        return std::nullopt;
    }
    XImage* image = XGetImage(x, id, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return std::nullopt;
    }
    int left = attributes.width;
    int top = attributes.height;
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < attributes.height; ++y) {
        for (int px = 0; px < attributes.width; ++px) {
            if ((XGetPixel(image, px, y) & 0xffffff) == rgb) {
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    XDestroyImage(image);
    // `right` stays -1 only when no pixel matched.
    if (right < 0) {
        return std::nullopt;
    }
    return Point{(left + right) / 2, (top + bottom) / 2};
}

void click(unsigned long id, Point at) {
    Display* x = display();
    // Moves the pointer relative to the window's origin, so `at` is in window coordinates, as
    // find_colour answers them.
    XWarpPointer(x, None, id, 0, 0, 0, 0, at.x, at.y);
    XSync(x, False);
    // A pause between moving and pressing, as a hand makes: the page sees the pointer arrive first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Button 1 is pressed and released at once, with CurrentTime.
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
}

void press_key(unsigned long id, const std::string& key) {
    Display* x = display();
    // Gives the window focus first so the key reaches it; `key` is looked up as an X keysym name.
    XSetInputFocus(x, id, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(x, XStringToKeysym(key.c_str()));
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    XSync(x, False);
}

bool click_until(unsigned long id, unsigned long rgb, const std::function<bool()>& done, int clicks,
                 std::chrono::milliseconds patience) {
    // Each round looks for the colour again and clicks only when it is found, but the wait runs
    // either way. A button that is gone still gives `done` its patience each round. With `clicks`
    // at 0 the answer is false without checking `done`.
    for (int tried = 0; tried < clicks; ++tried) {
        if (const auto button = find_colour(id, rgb)) {
            click(id, *button);
        }
        if (run_until(done, patience)) {
            return true;
        }
    }
    return false;
}

}  // namespace testing_support
