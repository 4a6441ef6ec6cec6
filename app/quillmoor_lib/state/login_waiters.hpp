#pragma once
// The callers waiting for the CRM login, and the one login window that serves them all.
//
// Any number of callers (the settings page's login, uploads) may wait at once; one login answers each with
// its own copy of the same result. The list also tracks the login window's life, so that the flow never
// mistakes one window's end for another's:
// - a window being destroyed after its login has ended is `closing`; a caller that registers then waits for
//   it to be gone and gets a window of its own, not the dying one's cancellation;
// - a window that the user closes while a login completion runs does not cancel that login at once: the
//   completion's outcome stands (a stored key reaches every waiter), and only when it ends without one are
//   the waiters told "Anmeldung abgebrochen".
// Every window has a number (`WindowId`); a hook of a window that is no longer the current one is ignored.
//
// Invariants: `finishing` is true exactly while one login completion runs. While the window is `open` or
// `reopen` the waiters are waiting for a window; while it is `none` or `closing` the list is empty, except
// between a close during a completion and that completion's end.
//
// Threading: every member may be called from any thread. The list's mutex is held only to change the list
// and the window's phase, never across a wait or a call out; no other lock is taken under it. Results are
// sent after it is released, so a waiter whose answer starts a new login can register again at once.
#include <atomic>
#include <cstdint>
#include <expected>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor_lib::state {

// The new CRM key (a secret: never logged or shown), or the German text of why there is none.
using LoginResult = std::expected<std::string, std::string>;

inline constexpr std::string_view login_cancelled = "Anmeldung abgebrochen";

using WindowId = std::uint64_t;

// What a caller that has just registered does about the window.
enum class WindowStep {
    open,   // open window `Registration::window`
    focus,  // the window is open: bring it to the front
    wait,   // a window is on its way (or going away, and the next one follows)
};

struct Registration {
    std::future<LoginResult> result;
    WindowStep step = WindowStep::wait;
    WindowId window = 0;
};

class LoginWaiters;

// Adds one waiter and says what it does about the window.
Registration register_login_waiter(LoginWaiters& waiters);
// Sends every waiter its copy of `result`, in the order they came; the list is empty afterwards. A waiter
// that has gone away is skipped.
void resolve_login_waiters(LoginWaiters& waiters, const LoginResult& result);

class LoginWaiters {
  public:
    bool has_waiters();
    // True for the window the current login shows, while it is open.
    bool is_current(WindowId window);

    // The window could not be opened: it is none, and every waiter gets `error`.
    void open_failed(WindowId window, const std::string& error);
    // The login has ended with `result`: every waiter gets it and an open window starts closing. Answers the
    // window the caller must destroy, if one is open.
    std::optional<WindowId> resolve_and_close(const LoginResult& result);
    // The window is gone (destroyed by the user or by the flow). Answers the window to open next when a
    // caller registered while it was closing.
    std::optional<WindowId> window_gone(WindowId window);

    // Admits one login completion at a time: false while another runs.
    bool start_finishing();
    // Ends the running completion; if the user closed the window meanwhile and nobody got a result, every
    // waiter now gets "Anmeldung abgebrochen".
    void end_finishing();
    bool finishing() const { return finishing_.load(); }

  private:
    friend Registration register_login_waiter(LoginWaiters& waiters);
    friend void resolve_login_waiters(LoginWaiters& waiters, const LoginResult& result);

    enum class Phase { none, open, closing, reopen };

    // Takes every sender out of the list; the caller holds `mutex_`.
    std::vector<std::promise<LoginResult>> take_all();
    static void send(std::vector<std::promise<LoginResult>> senders, const LoginResult& result);

    std::mutex mutex_;
    std::vector<std::promise<LoginResult>> waiters_;
    Phase phase_ = Phase::none;
    WindowId window_ = 0;
    bool cancel_when_finished_ = false;
    std::atomic<bool> finishing_{false};
};

}  // namespace quillmoor_lib::state
