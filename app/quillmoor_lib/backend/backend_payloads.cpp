/*
 * Serialises the three page payloads into compact JSON with a JsonWriter. Each value becomes one
 * object whose keys come in a fixed order.
 */
#include "quillmoor_lib/backend/backend_payloads.hpp"

#include "recorder_core/base/json_writer.hpp"
#include "recorder_core/read_models/call_read_models.hpp"

namespace quillmoor_lib::backend {

using recorder_core::base::json::JsonWriter;

std::string json_text(const BackendServer& value) {
    JsonWriter out;
    out.begin_object();
    out.key("base_url").string(value.base_url);
    out.key("keys_url").string(value.keys_url);
    out.end_object();
    return out.take();
}

std::string json_text(const BackendStatus& value) {
    JsonWriter out;
    out.begin_object();
    out.key("logged_in").boolean(value.logged_in);
    // Username and expiry go through the shared read-model writers, so each key is written even
    // when its value is absent.
    recorder_core::read_models::write_text(out.key("username"), value.username);
    recorder_core::read_models::write_time(out.key("expires_at"), value.expires_at);
    out.key("reachable").boolean(value.reachable);
    out.end_object();
    return out.take();
}

std::string json_text(const MessagePayload& value) {
    JsonWriter out;
    // The writer's calls chain, so the one-field object is built in a single expression.
    out.begin_object().key("message").string(value.message).end_object();
    return out.take();
}

}  // namespace quillmoor_lib::backend
