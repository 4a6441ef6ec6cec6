/*
 * Drives call detection. run_detection_thread waits on a capture-session watch while nothing can
 * happen, else sleeps one second, then runs detection_tick. detection_tick lists the microphone
 * sessions, tracks whether the audio server answers, feeds the detector held in the settings and
 * turns its start and end events into recordings. Everything remembered between ticks lives in the
 * DetectionLoop owned by the thread. The watch is made lazily, dropped when lost and not made
 * while the server is away. A call refused because of the device test is parked in `waiting` and
 * retried on a later tick with no event.
 */
#include "quillmoor_lib/recording/detection_loop.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>
#include <variant>

#include "quillmoor_lib/recording/recording.hpp"
#include "quillmoor_lib/recording/recording_lifecycle.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_audio/sessions.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/base/overloaded.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/runtime/detached_thread.hpp"

namespace quillmoor_lib::recording {
namespace {

using recorder_core::detect::CallEnded;
using recorder_core::detect::CallStarted;

auto detection_log() {
    return recorder_core::base::logging::get(state::log_targets::detection);
}

std::string sessions_text(const std::vector<recorder_core::detect::AudioSession>& sessions) {
    auto texts = recorder_audio::describe_microphone_sessions(sessions);
    // Sorted so that the same sessions, listed in a different order, give the same text and are
    // not logged again as a change.
    std::ranges::sort(texts);
    return fmt::format("{}", fmt::join(texts, ", "));
}

// Starts the recording of a detected call, unless one started by hand runs already.
void record_detected_call(const state::AppHandle& app, DetectionLoop& loop, const CallStarted& call) {
    state::AppState& state = app.state();
    // A manual recording takes precedence: the detected call is not recorded, and detection is
    // suppressed rather than retried at every tick.
    if (state.recording().is_recording_manually()) {
        detection_log()->info("call is already recorded manually");
        state.settings().suppress_detection();
        return;
    }
    auto started = start_detected_recording(state, call.display_name, call.app, call.root_pid);
    if (started) {
        on_recording_started(app, *started);
        return;
    }
    // Only the device-test refusal is kept for later; any other error suppresses detection, as in
    // the manual case.
    if (started.error().kind == state::AppError::Kind::devices_tested) {
        detection_log()->info("the audio devices are being tested: the call is recorded when the test ends");
        loop.waiting = call;
        return;
    }
    detection_log()->error("recording the detected call failed: {}", started.error().text);
    state.settings().suppress_detection();
}

// Nothing can happen before the microphone sessions change: the latest tick saw none, the detector follows no
// program and no call waits for the device test.
bool at_rest(const state::AppHandle& app, const DetectionLoop& loop) {
    return loop.sessions_text.empty() && !loop.waiting && app.state().settings().detector_is_idle();
}

std::unique_ptr<recorder_audio::platform::SessionWatch> watch_sessions(const state::AppHandle& app) {
    auto watch = app.state().audio_system().watch_capture_sessions();
    // A system that cannot watch yields null, so the loop stays on one-second ticks with a fresh
    // listing each.
    return watch ? std::move(*watch) : nullptr;
}

}  // namespace

void detection_tick(const state::AppHandle& app, DetectionLoop& loop, Listing listing) {
    state::AppState& state = app.state();
    // Reuse needs an earlier listing; after a failed listing `sessions` is empty, so even an
    // `unchanged` tick lists anew.
    const bool unchanged = listing == Listing::unchanged && loop.sessions;
    if (!unchanged) {
        loop.sessions = recorder_audio::list_microphone_sessions(state.audio_system(), loop.programs);
    }
    const auto& sessions = loop.sessions;
    // True exactly when the server's state flipped. For example, three failed listings in a row
    // log one warning and leave `server_away` set.
    if (sessions.has_value() == loop.server_away) {
        loop.server_away = !sessions;
        if (loop.server_away) {
            detection_log()->warn("the audio server does not answer: calls are held until it answers again");
        } else {
            detection_log()->info("the audio server answers again");
        }
    }
    // The text is rebuilt only after a fresh listing, since a reused listing would give the same
    // text.
    if (sessions && !unchanged) {
        if (std::string text = sessions_text(*sessions); text != loop.sessions_text) {
            detection_log()->info("mic sessions: [{}]", text);
            loop.sessions_text = std::move(text);
        }
    }
    // Without a listing the detector is held rather than fed an empty list, which would read as
    // the program leaving the microphone.
    auto event = sessions ? state.settings().detection_tick(app.clock().now(), *sessions)
                          : state.settings().detection_hold();
    if (!event) {
        // std::exchange clears `waiting` before the retry, so record_detected_call can park the
        // call again if another test is running.
        if (loop.waiting && sessions && !state.recording().is_testing_devices()) {
            const CallStarted call = *std::exchange(loop.waiting, std::nullopt);
            detection_log()->info("the device test has ended: recording the detected call of {}", call.app);
            record_detected_call(app, loop, call);
        }
        return;
    }
    loop.waiting.reset();  // the call it waited for has ended, or another one has begun
    std::visit(recorder_core::base::Overloaded{
                   [&](const CallStarted& call) {
                       detection_log()->info("call detected: {} (root pid {})", call.app, call.root_pid);
                       record_detected_call(app, loop, call);
                   },
                   [&](const CallEnded&) {
                       detection_log()->info("call ended");
                       finish_detected_call(app);
                   },
               },
               *event);
}

void run_detection_thread(const state::AppHandle& app, std::stop_token stop) {
    using Wake = recorder_audio::platform::SessionWatch::Wake;
    DetectionLoop loop;
    std::unique_ptr<recorder_audio::platform::SessionWatch> watch;
    for (;;) {
        // Starts true, so a wake from the watch, or a tick without a watch, lists anew.
        bool news = true;  // of a change since the latest listing, or nobody told
        if (watch && at_rest(app, loop)) {
            const Wake wake = watch->wait(stop);
            if (wake == Wake::Stopped) {
                return;
            }
            // The watch is dropped; the next round sleeps a second, and a new watch is then tried
            // before the tick.
            if (wake == Wake::Lost) {
                watch.reset();
                continue;
            }
        } else if (!app.clock().sleep_for(std::chrono::seconds(1), stop)) {
            return;
        } else if (watch) {
            const auto polled = watch->poll();  // before the listing, so that a change during it is heard
            // An empty poll means no change was reported, so the tick reuses the previous listing.
            news = polled.has_value();
            if (polled == Wake::Lost) {
                watch.reset();
            }
        }
        if (!watch && !loop.server_away) {
            // Before the tick, so that no change after it goes unheard. While the server does not answer,
            // none can be made: the first tick after its return lists, and the next makes one and lists.
            watch = watch_sessions(app);
        }
        detection_tick(app, loop, news ? Listing::anew : Listing::unchanged);
    }
}

void start_detection(const state::AppHandle& app) {
    // The lambda copies the handle and passes no stop token, so this thread is never asked to
    // stop.
    if (auto started = recorder_core::runtime::start_detached_thread("call-detection",
                                                                     [app] { run_detection_thread(app); });
        !started) {
        detection_log()->error("could not start call detection: {}", started.error());
    }
}

}  // namespace quillmoor_lib::recording
