#pragma once
// The seams through which the application reaches the desktop shell. The application never includes a
// toolkit header: it talks to windows, notifications, the login registration and the browser only through
// these interfaces. The shell supplies the real ones; the tests supply recording fakes
// (app/tests/support/recording_shell.hpp).
//
// Threading contract, common to every seam:
// - Every operation may be called from any thread: the UI thread (inline commands, window callbacks), task
//   workers, the blocking pool, the call-detection, retention and level-meter threads.
// - Actions (emit, show, hide, unminimise, focus, destroy, notify, open) never wait for the UI thread: the
//   real implementation posts the request to the UI thread's loop and answers at once. Failures it can tell
//   before posting (no window with that label, the shell shutting down) come back as `ShellError`; a failure
//   on the UI thread afterwards is logged by the shell.
// - Queries (`WindowHost::is_visible`, `WindowHost::cookies`, `Autostart::is_enabled`) answer synchronously:
//   off the UI thread they block until the UI thread has answered; on the UI thread they run directly.
// - Call every seam without holding a lock of `AppState`: a query blocks on the UI thread, and the UI thread
//   may be waiting for that very lock in an inline command.
// - A hook handed to the shell (`ExternalWindowHooks`) is called on the UI thread and must not block.
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace recorder_core::backend {
struct Cookie;
}

namespace quillmoor_lib::state {

// A refused or failed shell request, with the shell's own message.
struct ShellError {
    enum class Kind {
        no_window,  // no window has the label; the window operations treat this as "nothing to do"
        failed,     // any other failure
    };
    Kind kind = Kind::failed;
    std::string message;

    std::string display() const { return message; }
    friend bool operator==(const ShellError&, const ShellError&) = default;
};

using ShellResult = std::expected<void, ShellError>;

// Window labels of the program.
namespace windows {
inline constexpr std::string_view main = "main";
inline constexpr std::string_view recorder = "recorder";
inline constexpr std::string_view prompt = "prompt";
inline constexpr std::string_view backend_login = "backend-login";
}  // namespace windows

// Events to the pages of the windows. A payload is one JSON value as compact text ("null" for an event
// without payload); the sink hands it to the page unchanged and does not wait for the page.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // To the page of every window.
    virtual ShellResult emit_all(std::string_view event, std::string_view payload) = 0;
    // To the page of every window that is shown when the event arrives there; a hidden window's page gets
    // nothing, and none at all being shown is no failure.
    virtual ShellResult emit_shown(std::string_view event, std::string_view payload) = 0;
    // Query: stopped while a window is shown, else stopped the moment one is shown. A sender that only serves
    // the shown windows waits on it instead of waking for nobody.
    virtual std::stop_token window_shown() = 0;
    // To the page of the window `label` only; no such window is `Kind::no_window`.
    virtual ShellResult emit_to(std::string_view label, std::string_view event, std::string_view payload) = 0;
};

// A window that shows an outside page (the CRM login), created when needed.
struct ExternalWindow {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;  // inner size in logical pixels
    int height = 0;
};

// Called on the UI thread; neither may block.
struct ExternalWindowHooks {
    std::function<void(std::string url)> page_loaded;  // a page has finished loading; its URL
    std::function<void()> destroyed;                   // the window is gone (closed by the user or destroyed)
};

// The windows of the program by label. "main", "recorder" and "prompt" exist from start-up to the end and
// only hide when closed; "backend-login" is opened by `open_external` and really closes.
class WindowHost {
  public:
    virtual ~WindowHost() = default;
    virtual ShellResult show(std::string_view label) = 0;
    virtual ShellResult hide(std::string_view label) = 0;
    virtual ShellResult unminimise(std::string_view label) = 0;
    virtual ShellResult focus(std::string_view label) = 0;
    virtual ShellResult destroy(std::string_view label) = 0;
    // Query: whether the window is shown (false when there is none).
    virtual bool is_visible(std::string_view label) = 0;
    // Creates the window; a window of that label that still exists is `Kind::failed`.
    virtual ShellResult open_external(const ExternalWindow& window, ExternalWindowHooks hooks) = 0;
    // Query: the cookies the window's web view holds for `url`, in the order of its cookie store.
    virtual std::expected<std::vector<recorder_core::backend::Cookie>, ShellError> cookies(
        std::string_view label, std::string_view url) = 0;
};

// Desktop notifications.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual ShellResult notify(std::string_view title, std::string_view body) = 0;
};

// Launch at login, registered with the start argument "--autostart".
class Autostart {
  public:
    virtual ~Autostart() = default;
    // Blocks for a file write; idempotent.
    virtual ShellResult set_enabled(bool enabled) = 0;
    // Query.
    virtual std::expected<bool, ShellError> is_enabled() = 0;
};

// Opens an address in the user's browser.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    virtual ShellResult open(std::string_view url) = 0;
};

}  // namespace quillmoor_lib::state
