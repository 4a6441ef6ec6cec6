/*
 * Turns the shell's window seam into the window actions the application uses, and keeps the prompt
 * window in step with the prompt queue. show_window and show_prompt_for share a helper that sends
 * unminimise, show and focus only while a condition holds. When the queued call is gone,
 * show_prompt_for falls back to emit_prompt_changed, which hides the prompt if nothing waits and
 * then sends "prompt-changed".
 */
#include "quillmoor_lib/state/shell_ops.hpp"

#include <functional>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib::state {
namespace {

// Unminimises, shows and focuses the window, each request only while `wanted` holds; answers whether it still
// holds after the last one.
bool show_window_while(const AppHandle& app, std::string_view label, const std::function<bool()>& wanted) {
    WindowHost& windows = app.windows();
    for (auto request : {&WindowHost::unminimise, &WindowHost::show, &WindowHost::focus}) {
        if (!wanted()) {
            return false;
        }
        // A no_window error ends the loop, since the later requests name the same missing label;
        // any other error is ignored and the next request is still sent.
        if (auto done = (windows.*request)(label);
            !done && done.error().kind == ShellError::Kind::no_window) {
            break;
        }
    }
    // Checked once more because the condition can turn false after the last request. A break on
    // no_window also comes here.
    return wanted();
}

}  // namespace

void show_window(const AppHandle& app, std::string_view label) {
    show_window_while(app, label, [] { return true; });
}

void set_window_visible(const AppHandle& app, std::string_view label, bool visible) {
    auto done = visible ? app.windows().show(label) : app.windows().hide(label);
    // A missing window stays silent, as the seam treats that label as nothing to do.
    if (!done && done.error().kind != ShellError::Kind::no_window) {
        recorder_core::base::logging::get(log_targets::commands)
            ->error("could not change visibility of window {}: {}", label, done.error().display());
    }
}

void show_recorder_if_recording(const AppHandle& app) {
    if (app.state().recording().state().recording) {
        set_window_visible(app, windows::recorder, true);
    }
}

void hide_prompt_if_nothing_waits(const AppHandle& app) {
    if (app.state().prompts().waiting() != 0) {
        return;
    }
    set_window_visible(app, windows::prompt, false);
    if (app.state().prompts().waiting() != 0) {
        set_window_visible(app, windows::prompt, true);
    }
}

void emit_prompt_changed(const AppHandle& app) {
    hide_prompt_if_nothing_waits(app);
    send_event(app, events::prompt_changed, "null");
}

bool show_prompt_for(const AppHandle& app, recorder_core::store::CallId id) {
    // If a discard removes the call after show but before focus, focus is skipped and false comes
    // back, so the prompt is hidden again below.
    if (show_window_while(app, windows::prompt, [&] { return app.state().prompts().holds(id); })) {
        return true;
    }
    emit_prompt_changed(app);
    return false;
}

ShellResult apply_autostart(const AppHandle& app, bool enabled) {
    auto applied = app.autostart().set_enabled(enabled);
    if (!applied) {
        recorder_core::base::logging::get(log_targets::commands)
            ->error("could not apply autostart={}: {}", enabled, applied.error().display());
    }
    return applied;
}

}  // namespace quillmoor_lib::state
