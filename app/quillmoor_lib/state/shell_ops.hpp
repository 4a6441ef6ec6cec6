#pragma once
// Operations on the application handle that reach the shell: the windows by label, the prompt event and the
// launch at login. Any thread; call without a lock of `AppState` held. A label without a window is nothing
// to do.
#include <string_view>

#include "quillmoor_lib/state/app_handle.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {

// Unminimises, shows and focuses the window; a failing request is ignored and the next still sent.
void show_window(const AppHandle& app, std::string_view label);

// Shows or hides the window without focusing it; a failure is logged at Error.
void set_window_visible(const AppHandle& app, std::string_view label, bool visible);

// Shows "recorder" while a recording runs.
void show_recorder_if_recording(const AppHandle& app);

// Hides "prompt" when no call that can be offered waits any more. A call queued meanwhile may have asked
// for the prompt before this hide reaches the window: the prompt is shown again then, so that it is not
// hidden over that call.
void hide_prompt_if_nothing_waits(const AppHandle& app);

// `hide_prompt_if_nothing_waits`, then sends "prompt-changed".
void emit_prompt_changed(const AppHandle& app);

// Shows "prompt" for a call just queued, only while it is still queued (see `PromptQueue`); when a discard
// took it off meanwhile, hides the prompt again as `emit_prompt_changed` does. Answers whether the call is
// still queued after the last request.
bool show_prompt_for(const AppHandle& app, recorder_core::store::CallId id);

// Switches launch at login on or off; a failure is logged at Error and returned.
ShellResult apply_autostart(const AppHandle& app, bool enabled);

}  // namespace quillmoor_lib::state
