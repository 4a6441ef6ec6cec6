/*
 * Acts on the tray menu's items: open shows the main window (and the recorder when recording),
 * record shows the recorder or starts a manual recording, quit stops any recording and then ends
 * the program. Starting and quitting run on detached threads so the tray's own thread does not
 * wait for the devices and the store. A failed manual start is logged and shown as a notification,
 * since the tray has no window of its own.
 */
#include "quillmoor_lib/recording/tray_actions.hpp"

#include "quillmoor_lib/recording/recording.hpp"
#include "quillmoor_lib/recording/recording_lifecycle.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/runtime/detached_thread.hpp"

namespace quillmoor_lib::recording {
namespace {

std::shared_ptr<spdlog::logger> logger() {
    return recorder_core::base::logging::get(state::log_targets::tray);
}

}  // namespace

void on_tray_menu_event(const state::AppHandle& app, std::string_view item_id, EndProgram end_program) {
    if (item_id == "open") {
        state::show_window(app, state::windows::main);
        state::show_recorder_if_recording(app);
    } else if (item_id == "record") {
        // While recording, "record" only brings the recorder forward; it never starts a second
        // recording.
        if (app.state().recording().state().recording) {
            state::show_window(app, state::windows::recorder);
        } else if (auto started = recorder_core::runtime::start_detached_thread(
                       "tray-record", [app] { start_manual_recording_from_tray(app); });
                   !started) {
            logger()->error("could not start the manual recording from tray: {}", started.error());
        }
    } else if (item_id == "quit") {
        // The program-ending callback is moved into the closure, so the same closure can run here
        // when no thread is available.
        auto quit = [app, end_program = std::move(end_program)] { quit_from_tray(app, end_program); };
        if (auto started = recorder_core::runtime::start_detached_thread("tray-quit", quit); !started) {
            // The user asked to end the program: it still ends, after the recording is finished here.
            logger()->error("could not start the quit from tray on a thread of its own: {}", started.error());
            quit();
        }
    }
}

void start_manual_recording_from_tray(const state::AppHandle& app) {
    // Uses the command body, so a successful start also shows the recorder and sends the state
    // event.
    auto started = start_manual_recording_command(app);
    if (started) {
        return;
    }
    logger()->error("manual recording from tray failed: {}", started.error().text);
    // The tray shows nothing of its own: without this the click would seem to have been lost.
    if (auto shown = app.notifier().notify("Aufnahme fehlgeschlagen", started.error().text); !shown) {
        logger()->warn("could not show that the manual recording failed: {}", shown.error().display());
    }
}

void quit_from_tray(const state::AppHandle& app, const EndProgram& end_program) {
    // Calls the lifecycle stop directly: no state event, no prompt, no detection suppression.
    const StopResult stopped = stop_recording(app.state());
    // A failed stop is logged, but the program ends regardless.
    if (stopped && !stopped->outcome) {
        logger()->error("stopping the recording on quit failed: {}", stopped->outcome.error().text);
    }
    end_program();
}

}  // namespace quillmoor_lib::recording
