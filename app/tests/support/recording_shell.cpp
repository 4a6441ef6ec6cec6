/*
 * Implements the recording fakes that tests hand to the app as its shell. Each fake guards its
 * state with its own mutex, appends what it was asked to a list that the test reads back as a
 * copy, and, once given a failure through fail_with, answers with that stored ShellError. The
 * window host also tracks which windows exist and are visible and keeps each external window's
 * hooks. It runs a test hook before each request and a window's destroyed hook after its lock is
 * released. The event sink turns window visibility into stop tokens. ManualWallClock moves only
 * when the test sets or advances it.
 */
#include "support/recording_shell.hpp"

#include <algorithm>
#include <utility>

namespace testing_support {

using quillmoor_lib::state::ShellError;
using quillmoor_lib::state::ShellResult;

ShellResult RecordingEventSink::emit_all(std::string_view event, std::string_view payload) {
    return record("*", event, payload);
}

ShellResult RecordingEventSink::emit_shown(std::string_view event, std::string_view payload) {
    return record("shown", event, payload);
}

// While a window counts as shown, the answer is shown_now_'s token with stop already requested, so
// the caller sees it fired at once. Otherwise it is next_shown_'s token, which the next
// set_window_shown(true) fires.
std::stop_token RecordingEventSink::window_shown() {
    std::lock_guard lock(mutex_);
    if (window_shown_) {
        shown_now_.request_stop();
        return shown_now_.get_token();
    }
    return next_shown_.get_token();
}

void RecordingEventSink::set_window_shown(bool shown) {
    // The source to fire is swapped out under the lock but fired after it, so callbacks registered
    // on its tokens may call back into this sink without deadlocking.
    std::stop_source fired;
    {
        std::lock_guard lock(mutex_);
        window_shown_ = shown;
        if (shown) {
            // A fresh source replaces the fired one, so after a later hide only tokens handed out
            // from then on wait for the next show.
            fired = std::exchange(next_shown_, std::stop_source());
        }
    }
    fired.request_stop();
}

ShellResult RecordingEventSink::emit_to(std::string_view label, std::string_view event,
                                        std::string_view payload) {
    return record(std::string(label), event, payload);
}

ShellResult RecordingEventSink::record(std::string receivers, std::string_view event,
                                       std::string_view payload) {
    std::lock_guard lock(mutex_);
    // The failure is checked under the same lock as the push, so an emit that races fail_with is
    // either stored or failed, never both.
    if (failure_) {
        return std::unexpected(*failure_);
    }
    sent_.push_back({std::move(receivers), std::string(event), std::string(payload)});
    return {};
}

std::vector<SentEvent> RecordingEventSink::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// The filter runs under the lock and keeps order; e.g. events "a", "b", "a" and sent("a") give
// both "a" entries in the order they were sent.
std::vector<SentEvent> RecordingEventSink::sent(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<SentEvent> named;
    std::ranges::copy_if(sent_, std::back_inserter(named),
                         [&](const SentEvent& e) { return e.event == event; });
    return named;
}

void RecordingEventSink::clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
}

void RecordingEventSink::fail_with(std::optional<ShellError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

RecordingWindowHost::RecordingWindowHost()
    : visible_{{"main", false}, {"recorder", false}, {"prompt", false}} {}

ShellResult RecordingWindowHost::act(std::string verb, std::string_view label) {
    // The hook is copied under the lock and run without it, so it may itself make window requests.
    // Those requests are recorded before this one, e.g. "show main" ahead of "hide prompt". The
    // hook also runs for unknown labels and while failing.
    std::function<void(std::string_view)> before;
    {
        std::lock_guard lock(mutex_);
        before = before_request_;
    }
    if (before) {
        before(verb + " " + std::string(label));
    }
    std::function<void()> destroyed;  // called after the lock is released: it may come back here
    ShellResult result;
    {
        std::lock_guard lock(mutex_);
        // The request is logged before any check, so unknown labels and failed requests still
        // appear in requests().
        requests_.push_back(verb + " " + std::string(label));
        auto window = visible_.find(label);
        if (window == visible_.end()) {
            // The label is checked before the failure, so a missing window reports no_window even
            // while fail_with is set.
            return std::unexpected(
                ShellError{ShellError::Kind::no_window, "no window " + std::string(label)});
        }
        if (failure_) {
            return std::unexpected(*failure_);
        }
        // Only show and hide change visibility; unminimise and focus leave only their log entry.
        if (verb == "show") {
            window->second = true;
        } else if (verb == "hide") {
            window->second = false;
        } else if (verb == "destroy") {
            // Destroying removes the window, so later requests on that label get no_window and
            // open_external may open it again. Its hooks are taken out of the map, so hooks() no
            // longer finds them.
            visible_.erase(window);
            auto hooks = hooks_.extract(std::string(label));
            if (!hooks.empty()) {
                // Only the destroyed hook is kept, to be run once the lock is released; the rest
                // of the hooks go with the extracted node.
                destroyed = std::move(hooks.mapped().destroyed);
            }
        }
    }
    if (destroyed) {
        destroyed();
    }
    // Left default-constructed, which means success.
    return result;
}

ShellResult RecordingWindowHost::show(std::string_view label) {
    return act("show", label);
}
ShellResult RecordingWindowHost::hide(std::string_view label) {
    return act("hide", label);
}
ShellResult RecordingWindowHost::unminimise(std::string_view label) {
    return act("unminimise", label);
}
ShellResult RecordingWindowHost::focus(std::string_view label) {
    return act("focus", label);
}
ShellResult RecordingWindowHost::destroy(std::string_view label) {
    return act("destroy", label);
}

bool RecordingWindowHost::is_visible(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto window = visible_.find(label);
    // A label that does not exist counts as not visible.
    return window != visible_.end() && window->second;
}

ShellResult RecordingWindowHost::open_external(const quillmoor_lib::state::ExternalWindow& window,
                                               quillmoor_lib::state::ExternalWindowHooks hooks) {
    std::lock_guard lock(mutex_);
    requests_.push_back("open " + window.label + " " + window.url);
    if (failure_) {
        return std::unexpected(*failure_);
    }
    // Any existing label, built-in or external, is refused with `failed`, and its hooks are left
    // in place.
    if (visible_.contains(window.label)) {
        return std::unexpected(ShellError{ShellError::Kind::failed, "window " + window.label + " exists"});
    }
    // A newly opened external window starts out visible.
    visible_[window.label] = true;
    hooks_[window.label] = std::move(hooks);
    return {};
}

std::expected<std::vector<recorder_core::backend::Cookie>, ShellError> RecordingWindowHost::cookies(
    std::string_view label, std::string_view url) {
    std::lock_guard lock(mutex_);
    requests_.push_back("cookies " + std::string(label) + " " + std::string(url));
    if (failure_) {
        return std::unexpected(*failure_);
    }
    // The same cookies are returned whatever the label and URL; those two appear only in the log.
    return cookies_;
}

void RecordingWindowHost::before_request(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(mutex_);
    before_request_ = std::move(hook);
}

std::vector<std::string> RecordingWindowHost::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RecordingWindowHost::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void RecordingWindowHost::fail_with(std::optional<ShellError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

void RecordingWindowHost::set_cookies(std::vector<recorder_core::backend::Cookie> cookies) {
    std::lock_guard lock(mutex_);
    cookies_ = std::move(cookies);
}

std::optional<quillmoor_lib::state::ExternalWindowHooks> RecordingWindowHost::hooks(
    std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto found = hooks_.find(label);
    if (found == hooks_.end()) {
        return std::nullopt;
    }
    // The hooks are returned by value, so the test can call them without holding the host's lock.
    return found->second;
}

ShellResult RecordingNotifier::notify(std::string_view title, std::string_view body) {
    std::lock_guard lock(mutex_);
    if (failure_) {
        return std::unexpected(*failure_);
    }
    // E.g. notify("Saved", "Call 3") records "Saved | Call 3".
    shown_.push_back(std::string(title) + " | " + std::string(body));
    return {};
}

std::vector<std::string> RecordingNotifier::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void RecordingNotifier::fail_with(std::optional<ShellError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

ShellResult FakeAutostart::set_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    requests_.push_back(enabled);
    if (failure_) {
        return std::unexpected(*failure_);
    }
    // On failure enabled_ keeps its earlier value, so is_enabled reports that value again once the
    // failure is cleared.
    enabled_ = enabled;
    return {};
}

std::expected<bool, ShellError> FakeAutostart::is_enabled() {
    std::lock_guard lock(mutex_);
    if (failure_) {
        return std::unexpected(*failure_);
    }
    return enabled_;
}

std::vector<bool> FakeAutostart::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeAutostart::fail_with(std::optional<ShellError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

ShellResult RecordingUrlOpener::open(std::string_view url) {
    std::lock_guard lock(mutex_);
    // Never fails; every URL is kept in the order it was opened.
    opened_.emplace_back(url);
    return {};
}

std::vector<std::string> RecordingUrlOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

ManualWallClock::ManualWallClock(recorder_core::date_time::DateTime now) : now_(now) {}

recorder_core::date_time::DateTime ManualWallClock::now_local() const {
    std::lock_guard lock(mutex_);
    // now_ is stored as given and converted with to_local on every read.
    return recorder_core::date_time::to_local(now_);
}

void ManualWallClock::set(recorder_core::date_time::DateTime now) {
    std::lock_guard lock(mutex_);
    now_ = now;
}

void ManualWallClock::advance(std::chrono::nanoseconds span) {
    std::lock_guard lock(mutex_);
    // Only the instant moves; the next now_local converts it again.
    now_.instant += span;
}

}  // namespace testing_support
