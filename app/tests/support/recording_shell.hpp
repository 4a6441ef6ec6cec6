#pragma once
// Recording fakes of the shell seams: each keeps what it was asked in order, as short texts a test compares
// whole, and can be told to fail like the real shell. Thread-safe, like the seams they stand in for.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "quillmoor_lib/state/app_handle.hpp"
#include "quillmoor_lib/state/shell_seams.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/backend/backend_login.hpp"

namespace testing_support {

struct SentEvent {
    std::string receivers;  // "*" for every window, "shown" for the shown ones, else the label
    std::string event;
    std::string payload;

    friend bool operator==(const SentEvent&, const SentEvent&) = default;
};

class RecordingEventSink final : public quillmoor_lib::state::EventSink {
  public:
    quillmoor_lib::state::ShellResult emit_all(std::string_view event, std::string_view payload) override;
    quillmoor_lib::state::ShellResult emit_shown(std::string_view event, std::string_view payload) override;
    // The fake's windows count as shown until the test says otherwise.
    std::stop_token window_shown() override;
    // Showing fires the token that `window_shown` answered while none was shown.
    void set_window_shown(bool shown);
    quillmoor_lib::state::ShellResult emit_to(std::string_view label, std::string_view event,
                                              std::string_view payload) override;
    // Every event sent so far (failed ones not included).
    std::vector<SentEvent> sent() const;
    // Only those named `event`.
    std::vector<SentEvent> sent(std::string_view event) const;
    void clear();
    // From now on every emit fails with `error` (none: work again).
    void fail_with(std::optional<quillmoor_lib::state::ShellError> error);

  private:
    quillmoor_lib::state::ShellResult record(std::string receivers, std::string_view event,
                                             std::string_view payload);
    mutable std::mutex mutex_;
    std::vector<SentEvent> sent_;
    std::optional<quillmoor_lib::state::ShellError> failure_;
    bool window_shown_ = true;
    std::stop_source next_shown_;
    std::stop_source shown_now_;
};

// Windows "main", "recorder" and "prompt" exist, hidden. Requests are recorded as "show main",
// "hide prompt", "unminimise main", "focus main", "destroy backend-login", "open backend-login <url>".
class RecordingWindowHost final : public quillmoor_lib::state::WindowHost {
  public:
    RecordingWindowHost();
    quillmoor_lib::state::ShellResult show(std::string_view label) override;
    quillmoor_lib::state::ShellResult hide(std::string_view label) override;
    quillmoor_lib::state::ShellResult unminimise(std::string_view label) override;
    quillmoor_lib::state::ShellResult focus(std::string_view label) override;
    quillmoor_lib::state::ShellResult destroy(std::string_view label) override;
    bool is_visible(std::string_view label) override;
    quillmoor_lib::state::ShellResult open_external(const quillmoor_lib::state::ExternalWindow& window,
                                                    quillmoor_lib::state::ExternalWindowHooks hooks) override;
    std::expected<std::vector<recorder_core::backend::Cookie>, quillmoor_lib::state::ShellError> cookies(
        std::string_view label, std::string_view url) override;

    std::vector<std::string> requests() const;
    void clear();
    // Every request fails with `error` (none: work again); requests are still recorded.
    void fail_with(std::optional<quillmoor_lib::state::ShellError> error);
    void set_cookies(std::vector<recorder_core::backend::Cookie> cookies);
    // The hooks of an open external window, to play page loads and the user closing it.
    std::optional<quillmoor_lib::state::ExternalWindowHooks> hooks(std::string_view label) const;
    // Runs `hook` with each window request ("show prompt"), before the request is carried out, on the
    // requesting thread and outside the fake's lock, so that it may make requests itself.
    void before_request(std::function<void(std::string_view request)> hook);

  private:
    quillmoor_lib::state::ShellResult act(std::string verb, std::string_view label);
    mutable std::mutex mutex_;
    std::map<std::string, bool, std::less<>> visible_;  // the windows that exist
    std::map<std::string, quillmoor_lib::state::ExternalWindowHooks, std::less<>> hooks_;
    std::function<void(std::string_view)> before_request_;
    std::vector<std::string> requests_;
    std::vector<recorder_core::backend::Cookie> cookies_;
    std::optional<quillmoor_lib::state::ShellError> failure_;
};

class RecordingNotifier final : public quillmoor_lib::state::Notifier {
  public:
    quillmoor_lib::state::ShellResult notify(std::string_view title, std::string_view body) override;
    // "title | body" per notification.
    std::vector<std::string> shown() const;
    void fail_with(std::optional<quillmoor_lib::state::ShellError> error);

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
    std::optional<quillmoor_lib::state::ShellError> failure_;
};

class FakeAutostart final : public quillmoor_lib::state::Autostart {
  public:
    quillmoor_lib::state::ShellResult set_enabled(bool enabled) override;
    std::expected<bool, quillmoor_lib::state::ShellError> is_enabled() override;
    // Every `set_enabled` value asked for, also the failed ones.
    std::vector<bool> requests() const;
    void fail_with(std::optional<quillmoor_lib::state::ShellError> error);

  private:
    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::vector<bool> requests_;
    std::optional<quillmoor_lib::state::ShellError> failure_;
};

class RecordingUrlOpener final : public quillmoor_lib::state::UrlOpener {
  public:
    quillmoor_lib::state::ShellResult open(std::string_view url) override;
    std::vector<std::string> opened() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

// A wall clock that stands still until the test moves it.
class ManualWallClock final : public quillmoor_lib::state::WallClock {
  public:
    explicit ManualWallClock(recorder_core::date_time::DateTime now);
    recorder_core::date_time::DateTime now_local() const override;
    void set(recorder_core::date_time::DateTime now);
    void advance(std::chrono::nanoseconds span);

  private:
    mutable std::mutex mutex_;
    recorder_core::date_time::DateTime now_;
};

// One of each fake, and the `Shell` of the handle built from them.
struct RecordingShell {
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<RecordingWindowHost> windows = std::make_shared<RecordingWindowHost>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
    std::shared_ptr<RecordingUrlOpener> urls = std::make_shared<RecordingUrlOpener>();

    quillmoor_lib::state::Shell shell() const { return {events, windows, notifier, autostart, urls}; }
};

}  // namespace testing_support
