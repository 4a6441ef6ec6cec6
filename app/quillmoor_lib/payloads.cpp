/*
 * Serialises the page's payload types into compact JSON strings. Most build an ordered_json
 * object, so keys come out in the order they are set, and hand it to compact_text. Payloads with
 * floats, and a few small fixed shapes, are assembled by hand. Times are written as RFC 3339 with
 * zero offset as "Z", and absent optionals as null.
 */
#include "quillmoor_lib/payloads.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace quillmoor_lib {
namespace {

using Json = nlohmann::ordered_json;
using recorder_core::read_models::compact_text;

// An absent time becomes JSON null; a present one becomes its page_time string.
Json json_time(const std::optional<recorder_core::date_time::DateTime>& value) {
    return value ? Json(page_time(*value)) : Json(nullptr);
}

Json json_optional(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// A JSON string of `text` (escaped; broken UTF-8 replaced, as everywhere else the page is served).
std::string string_text(const std::string& text) {
    return compact_text(Json(text));
}

// Each device becomes {"id","name"} in list order; an empty list gives [].
Json device_array(const std::vector<AudioDevice>& devices) {
    auto array = Json::array();
    for (const auto& device : devices) {
        Json object = Json::object();
        object["id"] = device.id;
        object["name"] = device.name;
        array.push_back(std::move(object));
    }
    return array;
}

}  // namespace

// The same time format is used for every time field the page receives.
std::string page_time(const recorder_core::date_time::DateTime& value) {
    return recorder_core::date_time::format_rfc3339(value, recorder_core::date_time::ZeroOffset::Z);
}

// NaN and the infinities have no JSON literal, so they are written as null.
std::string float_text(float value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char buffer[32];
    // to_chars without a format writes the shortest text that reads back as the same float, so
    // 0.1F gives "0.1"; 32 chars is more than that form ever needs.
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

std::string json_text(const RecordingState& value) {
    Json object = Json::object();
    // While idle the object has only "state"; the recording fields are added only when a recording
    // is present.
    if (!value.recording) {
        object["state"] = "idle";
        return compact_text(object);
    }
    object["state"] = "recording";
    object["call_id"] = value.recording->call_id;
    object["app"] = value.recording->app;
    object["started_at"] = page_time(value.recording->started_at);
    return compact_text(object);
}

std::string json_text(const PendingPrompt& value) {
    Json object = Json::object();
    object["id"] = value.id;
    object["app"] = value.app;
    object["started_at"] = page_time(value.started_at);
    // Null while the prompt's call has no end time.
    object["ended_at"] = json_time(value.ended_at);
    object["duration_secs"] = value.duration_secs;
    object["language"] = value.language;
    object["more_waiting"] = value.more_waiting;
    return compact_text(object);
}

std::string json_text(const std::optional<PendingPrompt>& value) {
    // No prompt gives the bare literal null.
    return value ? json_text(*value) : "null";
}

// The levels are written by hand: the JSON library widens a float to a double and would write 0.1F as
// 0.10000000149011612.
std::string json_text(const LevelsPayload& value) {
    // The track names go through a JSON array, so each one is escaped.
    Json tracks = Json::array();
    for (const auto& track : value.failed_tracks) {
        tracks.push_back(track);
    }
    return R"({"mic":)" + float_text(value.mic) + R"(,"out":)" + float_text(value.out) +
           R"(,"failed_tracks":)" + compact_text(tracks) + "}";
}

std::string json_text(const DeviceLevels& value) {
    return R"({"mic":)" + float_text(value.mic) + R"(,"out":)" + float_text(value.out) + "}";
}

std::string json_text(const CallBrief& value) {
    Json object = Json::object();
    object["id"] = value.id;
    object["app"] = value.app;
    object["started_at"] = page_time(value.started_at);
    object["ended_at"] = json_time(value.ended_at);
    object["duration_secs"] = value.duration_secs;
    object["language"] = value.language;
    return compact_text(object);
}

std::string json_text(const DeviceList& value) {
    Json object = Json::object();
    object["inputs"] = device_array(value.inputs);
    object["outputs"] = device_array(value.outputs);
    return compact_text(object);
}

std::string json_text(const BackendServer& value) {
    Json object = Json::object();
    object["base_url"] = value.base_url;
    object["keys_url"] = value.keys_url;
    return compact_text(object);
}

std::string json_text(const BackendStatus& value) {
    Json object = Json::object();
    object["logged_in"] = value.logged_in;
    object["username"] = json_optional(value.username);
    object["expires_at"] = json_time(value.expires_at);
    object["reachable"] = value.reachable;
    return compact_text(object);
}

std::string json_text(const CallIdPayload& value) {
    // An integer needs no escaping, so it is concatenated directly.
    return R"({"id":)" + std::to_string(value.id) + "}";
}

std::string json_text(const MessagePayload& value) {
    // The message is user-visible text, so it goes through string_text for escaping.
    return R"({"message":)" + string_text(value.message) + "}";
}

std::string json_text(const std::vector<recorder_core::read_models::CallSummary>& value) {
    return compact_text(recorder_core::read_models::to_json(value));
}

std::string json_text(const recorder_core::read_models::CallDetail& value) {
    return compact_text(recorder_core::read_models::to_json(value));
}

std::string json_text(const recorder_core::settings::Settings& value) {
    return recorder_core::settings::to_json(value, recorder_core::settings::Layout::compact);
}

}  // namespace quillmoor_lib
