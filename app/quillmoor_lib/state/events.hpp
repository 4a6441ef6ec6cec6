#pragma once
// The events the host sends to the pages: each with its receivers and what a failed send does. A failed
// send is never retried and changes nothing else; the operation that sent it goes on as it would have.
//
// Threading: `send_event` and the emitters may be called from any thread, without a lock of `AppState` held.
#include <string>
#include <string_view>

#include "quillmoor_lib/state/app_handle.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {

struct Event {
    std::string_view name;
    std::string_view receiver;    // empty: every window; else the one window's label
    std::string_view log_target;  // where a failed send is logged at Error; empty: ignored
    bool shown_only = false;      // every window that is shown, not the hidden ones (`EventSink::emit_shown`)
};

namespace events {
inline constexpr Event recording_state{"recording-state", "", log_targets::commands};
// A hidden page would only draw the levels, so they go to the shown windows; one shown again gets the next.
inline constexpr Event levels{"levels", "", "", true};
inline constexpr Event call_ended{"call-ended", "", log_targets::commands};
inline constexpr Event prompt_changed{"prompt-changed", "", log_targets::commands};
inline constexpr Event call_updated{"call-updated", "", log_targets::processing};
inline constexpr Event update_available{"update-available", "", ""};
inline constexpr Event update_progress{"update-progress", "", ""};
inline constexpr Event backend_changed{"backend-changed", "main", log_targets::backend};
inline constexpr Event backend_login_error{"backend-login-error", "main", ""};
}  // namespace events

// Sends `payload` (a JSON text, "null" for none) as `event`; a failure is logged as the event says
// ("could not emit {name}: {error}").
void send_event(const AppHandle& app, const Event& event, std::string_view payload);

// The payload of "call-ended" and "call-updated": {"id": number}.
struct CallIdPayload {
    recorder_core::store::CallId id = 0;
};
std::string json_text(const CallIdPayload& value);

// "call-updated" with the call's id: the one way it is sent.
void emit_call_updated(const AppHandle& app, recorder_core::store::CallId id);

}  // namespace quillmoor_lib::state
