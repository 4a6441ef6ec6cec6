#include "quillmoor_lib/state/shell_ops.hpp"

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib::state {

void show_window(const AppHandle& app, std::string_view label) {
    WindowHost& windows = app.windows();
    if (auto done = windows.unminimise(label); !done && done.error().kind == ShellError::Kind::no_window) {
        return;
    }
    (void)windows.show(label);
    (void)windows.focus(label);
}

void set_window_visible(const AppHandle& app, std::string_view label, bool visible) {
    auto done = visible ? app.windows().show(label) : app.windows().hide(label);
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

void emit_prompt_changed(const AppHandle& app) {
    if (app.state().prompts().length() == 0) {
        set_window_visible(app, windows::prompt, false);
    }
    send_event(app, events::prompt_changed, "null");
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
