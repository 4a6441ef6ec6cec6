#pragma once
// The real program started as a user would, in a home folder of the test's own, and the windows it shows on
// the test's display (looked up through the X server, not the program).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

std::filesystem::path program_path();

class ProgramRun {
  public:
    // Starts the program with `arguments` and HOME and XDG_RUNTIME_DIR in `home` (the other XDG variables
    // removed, `environment` added on top), through `launcher` when one is given: a command that is handed
    // the program's path and arguments after its own and runs the program in its own process (it ends in
    // exec). Output goes to files in `home`.
    ProgramRun(const std::filesystem::path& home, std::vector<std::string> arguments = {},
               std::map<std::string, std::string> environment = {}, std::vector<std::string> launcher = {});
    ~ProgramRun();  // ends the program if it still runs

    pid_t pid() const { return pid_; }
    // The exit code once the program has ended within `timeout`, else none.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running();
    std::string error_output() const;
    // What the program has written to its log file in `home` so far.
    std::string log() const;
    // The stack of each of the running program's threads (read by a debugger), for the message of a failure
    // that may be a hang.
    std::string thread_stacks() const;
    // The program's web processes that run (not yet ended), as the system lists its children: each shows from
    // the moment it runs the web engine's program, while it still loads its libraries.
    std::vector<pid_t> web_processes() const;

  private:
    pid_t pid_ = -1;
    std::filesystem::path home_;
    std::optional<int> exit_code_;
};

struct ShownWindow {
    unsigned long id;
    std::string title;
    int width;
    int height;
    pid_t pid;  // the process that made it (_NET_WM_PID), 0 when it does not say
};

// Top-level windows of the display that are mapped and viewable.
std::vector<ShownWindow> shown_windows();
// One line per shown window (title, size, place, process), bottom to top, for the message of a failure.
std::string describe_shown_windows();
// The shown window of that title and size, if any.
std::optional<ShownWindow> shown_window(const std::string& title, int width, int height);
// The program's main window, if it is shown.
std::optional<ShownWindow> shown_main();
// Whether the window's pixels differ from one another (something is drawn, not only a background).
bool window_has_content(unsigned long id);
// Asks the window to close, as the window manager's close button does.
void request_close(unsigned long id);
// Where the window shows the colour 0xRRGGBB: the centre of the box around its pixels, or none.
struct Point {
    int x;
    int y;
};
std::optional<Point> find_colour(unsigned long id, unsigned long rgb);
// Moves the pointer to `at` in the window and clicks the left button, through the X server's test extension
// (as a user's mouse does, not as an event sent to the window).
void click(unsigned long id, Point at);
// Gives the window the keyboard and presses and releases the key named `key` ("Tab", as X names its keys)
// through the X server's test extension, as a user's keyboard does.
void press_key(unsigned long id, const std::string& key);
// Clicks the button of colour 0xRRGGBB in the window until `done` holds: again while the button still shows
// `patience` after a click (the click did not arrive, or the page refused it), up to `clicks` times, as a
// user would. Answers whether `done` came.
bool click_until(unsigned long id, unsigned long rgb, const std::function<bool()>& done, int clicks,
                 std::chrono::milliseconds patience);

}  // namespace testing_support
