#pragma once
// The content of the recording slot while a recording runs. Whoever takes it out of the slot owns it and
// must end its tracks (stop or discard).
#include <string>

#include "recorder_audio/recording_tracks.hpp"
#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {

struct ActiveRecording {
    recorder_audio::RecordingTracks tracks;
    std::string app;  // "Manuell", or the display name of the detected program; as stored in the call row
    recorder_core::date_time::DateTime started_at;  // as stored in the call row
    recorder_core::store::CallId call_id = 0;
    bool detected = false;  // started for a call the detector found
};

}  // namespace quillmoor_lib::state
