/*
 * Keeps the pending login promises and the login window's phase under one mutex. Registering moves
 * the phase from none to open with a fresh window number, or from closing to reopen.
 * `resolve_and_close` moves open to closing. `window_gone` ends closing, turns reopen into a newly
 * numbered open window, or treats an open window as closed by the user. Promises are always taken
 * out of the list under the mutex and fulfilled after it is released. The `finishing_` flag defers
 * a user's cancel until the running completion ends.
 */
#include "quillmoor_lib/state/login_waiters.hpp"

#include <utility>

#include "recorder_core/base/debug_check.hpp"

namespace quillmoor_lib::state {

Registration register_login_waiter(LoginWaiters& waiters) {
    std::promise<LoginResult> sender;
    Registration registration;
    // The future is taken before the promise is moved into the list.
    registration.result = sender.get_future();
    std::lock_guard lock(waiters.mutex_);
    waiters.waiters_.push_back(std::move(sender));
    switch (waiters.phase_) {
        case LoginWaiters::Phase::open:
            registration.step = WindowStep::focus;
            break;
        case LoginWaiters::Phase::none:
            waiters.phase_ = LoginWaiters::Phase::open;
            waiters.cancel_when_finished_ = false;  // the waiters of a closed window wait for this one now
            registration.step = WindowStep::open;
            // Each opened window gets the next number, so later hooks from older windows compare
            // unequal and are ignored.
            registration.window = ++waiters.window_;
            break;
        case LoginWaiters::Phase::closing:
            // A caller arriving during closing does not adopt the dying window. The phase records
            // that a new window must be opened once the old one is gone.
            waiters.phase_ = LoginWaiters::Phase::reopen;
            registration.step = WindowStep::wait;
            break;
        case LoginWaiters::Phase::reopen:
            registration.step = WindowStep::wait;
            break;
    }
    return registration;
}

void resolve_login_waiters(LoginWaiters& waiters, const LoginResult& result) {
    std::vector<std::promise<LoginResult>> senders;
    {
        std::lock_guard lock(waiters.mutex_);
        senders = waiters.take_all();
    }
    LoginWaiters::send(std::move(senders), result);
}

std::vector<std::promise<LoginResult>> LoginWaiters::take_all() {
    return std::exchange(waiters_, {});
}

void LoginWaiters::send(std::vector<std::promise<LoginResult>> senders, const LoginResult& result) {
    // The senders have already been taken out of the list, so each promise is set exactly once.
    for (auto& sender : senders) {
        // A receiver that is gone leaves the value unread; nobody needs to know.
        sender.set_value(result);
    }
}

bool LoginWaiters::has_waiters() {
    std::lock_guard lock(mutex_);
    return !waiters_.empty();
}

bool LoginWaiters::is_current(WindowId window) {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::open && window_ == window;
}

void LoginWaiters::open_failed(WindowId window, const std::string& error) {
    std::vector<std::promise<LoginResult>> senders;
    {
        std::lock_guard lock(mutex_);
        // Only the current open window returns to none. Every waiter gets the error either way.
        if (window_ == window && phase_ == Phase::open) {
            phase_ = Phase::none;
        }
        senders = take_all();
    }
    send(std::move(senders), std::unexpected(error));
}

std::optional<WindowId> LoginWaiters::resolve_and_close(const LoginResult& result) {
    std::vector<std::promise<LoginResult>> senders;
    std::optional<WindowId> to_destroy;
    {
        std::lock_guard lock(mutex_);
        senders = take_all();
        // Every waiter has just received a result, so a cancel deferred by an earlier user close
        // no longer applies.
        cancel_when_finished_ = false;
        if (phase_ == Phase::open) {
            // From here on a new caller waits for this window to be gone instead of adopting it.
            phase_ = Phase::closing;
            to_destroy = window_;
        }
    }
    send(std::move(senders), result);
    return to_destroy;
}

std::optional<WindowId> LoginWaiters::window_gone(WindowId window) {
    std::vector<std::promise<LoginResult>> cancelled;
    std::optional<WindowId> to_open;
    {
        std::lock_guard lock(mutex_);
        if (window != window_) {
            return std::nullopt;  // an earlier window's late news
        }
        switch (phase_) {
            case Phase::none:
                break;
            case Phase::closing:
                phase_ = Phase::none;
                break;
            case Phase::reopen:
                // The next window is opened with a fresh number, and the waiters that registered
                // during closing keep waiting for it.
                phase_ = Phase::open;
                to_open = ++window_;
                break;
            case Phase::open:
                // Closed by the user. A completion that is running decides: its key still counts.
                phase_ = Phase::none;
                // While a completion runs, its stored key may still answer the waiters, so the
                // cancel is deferred to `end_finishing`.
                if (finishing_.load()) {
                    cancel_when_finished_ = true;
                } else {
                    cancelled = take_all();
                }
                break;
        }
    }
    send(std::move(cancelled), std::unexpected(std::string(login_cancelled)));
    return to_open;
}

bool LoginWaiters::start_finishing() {
    // `exchange` returns the old value, so only the caller that switches the flag from false to
    // true is admitted.
    return !finishing_.exchange(true);
}

void LoginWaiters::end_finishing() {
    std::vector<std::promise<LoginResult>> cancelled;
    {
        std::lock_guard lock(mutex_);
        const bool was_finishing = finishing_.exchange(false);
        QM_DEBUG_CHECK(was_finishing, "a login completion ends only after it was admitted");
        // Taking the flag with `exchange` clears it, so a later completion does not inherit this
        // cancel. When nothing was deferred, an empty vector is sent and no promise is touched.
        if (std::exchange(cancel_when_finished_, false)) {
            cancelled = take_all();
        }
    }
    send(std::move(cancelled), std::unexpected(std::string(login_cancelled)));
}

}  // namespace quillmoor_lib::state
