/*
 * Turns the recording's values into the JSON texts the page reads, each a single object written
 * with the shared JSON writer. The recording state is a tag ("idle" or "recording") with the
 * call's fields only when recording. Levels and device-test levels carry both tracks as 32-bit
 * reals; the device list is two arrays of id and name pairs.
 */
#include "quillmoor_lib/recording/recording_payloads.hpp"

#include "recorder_core/base/json_writer.hpp"
#include "recorder_core/read_models/call_read_models.hpp"

namespace quillmoor_lib::recording {
namespace {

using recorder_core::base::json::JsonWriter;

// Each device is written as an object of `id` and `name`; an empty list gives an empty array.
void write_devices(JsonWriter& out, const std::vector<recorder_audio::AudioDevice>& devices) {
    out.begin_array();
    for (const auto& device : devices) {
        out.begin_object();
        out.key("id").string(device.id);
        out.key("name").string(device.name);
        out.end_object();
    }
    out.end_array();
}

}  // namespace

std::string json_text(const state::RecordingState& value) {
    JsonWriter out;
    out.begin_object();
    // When idle the object has only `state`; the page must not expect `call_id`, `app` or
    // `started_at`.
    if (!value.recording) {
        out.key("state").string("idle");
    } else {
        out.key("state").string("recording");
        out.key("call_id").integer(value.recording->call_id);
        out.key("app").string(value.recording->app);
        // The start time goes through the same page form as the other call times.
        out.key("started_at").string(recorder_core::read_models::page_time(value.recording->started_at));
    }
    out.end_object();
    return out.take();
}

std::string json_text(const state::LevelsPayload& value) {
    JsonWriter out;
    out.begin_object();
    out.key("mic").real32(value.mic);
    out.key("out").real32(value.out);
    // Tracks that failed are listed by name; when none failed the array is empty, never left out.
    out.key("failed_tracks").begin_array();
    for (const auto& track : value.failed_tracks) {
        out.string(track);
    }
    out.end_array();
    out.end_object();
    return out.take();
}

std::string json_text(const DeviceLevels& value) {
    JsonWriter out;
    out.begin_object();
    out.key("mic").real32(value.mic);
    out.key("out").real32(value.out);
    out.end_object();
    return out.take();
}

std::string json_text(const recorder_audio::DeviceList& value) {
    JsonWriter out;
    out.begin_object();
    // `key` leaves the writer ready for the value, so the helper writes the array straight under
    // it.
    write_devices(out.key("inputs"), value.inputs);
    write_devices(out.key("outputs"), value.outputs);
    out.end_object();
    return out.take();
}

}  // namespace quillmoor_lib::recording
