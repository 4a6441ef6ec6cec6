/*
 * Sends host events to the pages through the app's event sink, choosing the route from the event's
 * own fields. Also builds the `{"id": number}` payload used for call events.
 */
#include "quillmoor_lib/state/events.hpp"

#include "recorder_core/base/json_writer.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib::state {

void send_event(const AppHandle& app, const Event& event, std::string_view payload) {
    // A receiver takes precedence over `shown_only`. So `backend_changed` goes only to "main",
    // `levels` goes to the shown windows, and every other event goes to all windows.
    auto sent = !event.receiver.empty() ? app.events().emit_to(event.receiver, event.name, payload)
                : event.shown_only      ? app.events().emit_shown(event.name, payload)
                                        : app.events().emit_all(event.name, payload);
    // An event with an empty log target drops a failed send silently.
    if (!sent && !event.log_target.empty()) {
        recorder_core::base::logging::get(event.log_target)
            ->error("could not emit {}: {}", event.name, sent.error().display());
    }
}

std::string json_text(const CallIdPayload& value) {
    recorder_core::base::json::JsonWriter out;
    out.begin_object().key("id").integer(value.id).end_object();
    return out.take();
}

void emit_call_updated(const AppHandle& app, recorder_core::store::CallId id) {
    send_event(app, events::call_updated, json_text(CallIdPayload{id}));
}

}  // namespace quillmoor_lib::state
