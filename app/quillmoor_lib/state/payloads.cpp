/*
 * Converts each payload sent to the pages into JSON text with `JsonWriter`, one `json_text`
 * overload per type. Every overload writes one object, except the optional prompt, which writes
 * the literal null when it is empty, and the settings, which are written by the settings module
 * itself. Times go through `page_time` or `write_time`, and optional text goes through
 * `write_text`.
 */
#include "quillmoor_lib/state/payloads.hpp"

#include "recorder_core/base/json_writer.hpp"

namespace quillmoor_lib {
namespace {

using recorder_core::base::json::JsonWriter;
using recorder_core::read_models::page_time;
using recorder_core::read_models::write_text;
using recorder_core::read_models::write_time;

// Writes an array of `{"id","name"}` objects in list order; an empty list gives `[]`.
void write_devices(JsonWriter& out, const std::vector<AudioDevice>& devices) {
    out.begin_array();
    for (const auto& device : devices) {
        out.begin_object();
        out.key("id").string(device.id);
        out.key("name").string(device.name);
        out.end_object();
    }
    out.end_array();
}

// Writes only the fields, without braces, so the `PendingPrompt` and `CallBrief` payloads share
// them. The caller opens and closes the object.
void write_brief_fields(JsonWriter& out, const CallBrief& value) {
    out.key("id").integer(value.id);
    out.key("app").string(value.app);
    out.key("started_at").string(page_time(value.started_at));
    write_time(out.key("ended_at"), value.ended_at);
    out.key("duration_secs").integer(value.duration_secs);
    out.key("language").string(value.language);
}

}  // namespace

std::string json_text(const RecordingState& value) {
    JsonWriter out;
    out.begin_object();
    // When idle, only `{"state":"idle"}` is written. A recording adds `call_id`, `app` and
    // `started_at`.
    if (!value.recording) {
        out.key("state").string("idle");
    } else {
        out.key("state").string("recording");
        out.key("call_id").integer(value.recording->call_id);
        out.key("app").string(value.recording->app);
        out.key("started_at").string(page_time(value.recording->started_at));
    }
    out.end_object();
    return out.take();
}

std::string json_text(const PlaybackLease& value) {
    JsonWriter out;
    out.begin_object();
    // The duration is written as a real number and the lease as an unsigned integer.
    out.key("duration_secs").real(value.duration_secs);
    out.key("lease").unsigned_integer(value.lease);
    out.end_object();
    return out.take();
}

std::string json_text(const PendingPrompt& value) {
    JsonWriter out;
    out.begin_object();
    write_brief_fields(out, value);
    // `more_waiting` follows the shared brief fields, for example
    // `..."language":"de","more_waiting":2}`.
    out.key("more_waiting").unsigned_integer(value.more_waiting);
    out.end_object();
    return out.take();
}

std::string json_text(const std::optional<PendingPrompt>& value) {
    // With no pending prompt the result is the bare text null, the same value events use for no
    // payload.
    return value ? json_text(*value) : "null";
}

std::string json_text(const LevelsPayload& value) {
    JsonWriter out;
    out.begin_object();
    out.key("mic").real32(value.mic);
    out.key("out").real32(value.out);
    // The names of failed tracks follow the two levels as an array of strings, which is `[]` when
    // every track works.
    out.key("failed_tracks").begin_array();
    for (const auto& track : value.failed_tracks) {
        out.string(track);
    }
    out.end_array();
    out.end_object();
    return out.take();
}

// Carries the same two levels as `LevelsPayload`, without the failed tracks.
std::string json_text(const DeviceLevels& value) {
    JsonWriter out;
    out.begin_object();
    out.key("mic").real32(value.mic);
    out.key("out").real32(value.out);
    out.end_object();
    return out.take();
}

std::string json_text(const CallBrief& value) {
    JsonWriter out;
    out.begin_object();
    write_brief_fields(out, value);
    out.end_object();
    return out.take();
}

std::string json_text(const DeviceList& value) {
    JsonWriter out;
    out.begin_object();
    // `key` returns the writer positioned for the value, so each device array becomes the value of
    // its key: `{"inputs":[...],"outputs":[...]}`.
    write_devices(out.key("inputs"), value.inputs);
    write_devices(out.key("outputs"), value.outputs);
    out.end_object();
    return out.take();
}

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
    // The username and expiry go through the read-model writers, not the plain `string` call used
    // for the other fields.
    write_text(out.key("username"), value.username);
    write_time(out.key("expires_at"), value.expires_at);
    out.key("reachable").boolean(value.reachable);
    out.end_object();
    return out.take();
}

std::string json_text(const CallIdPayload& value) {
    JsonWriter out;
    out.begin_object().key("id").integer(value.id).end_object();
    return out.take();
}

std::string json_text(const MessagePayload& value) {
    JsonWriter out;
    out.begin_object().key("message").string(value.message).end_object();
    return out.take();
}

std::string json_text(const recorder_core::settings::Settings& value) {
    // Settings use the settings module's own JSON in its compact layout, not a writer built here.
    return recorder_core::settings::to_json(value, recorder_core::settings::Layout::compact);
}

}  // namespace quillmoor_lib
