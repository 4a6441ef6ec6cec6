/*
 * Builds track paths and a retention record from a call row's raw columns, using the state's track
 * paths for the call wherever a path column holds none.
 */
#include "quillmoor_lib/processing/damaged_calls.hpp"

#include <utility>

namespace quillmoor_lib::processing {

state::TrackPaths track_files_of(const state::AppState& state,
                                 const recorder_core::store::CallColumns& call) {
    state::TrackPaths named = state.track_paths(call.id);
    // A path from the column wins; the state's path is used only when the column is empty.
    return {call.mic_path.value_or(std::move(named.mic)), call.out_path.value_or(std::move(named.out))};
}

std::optional<recorder_core::store::CallRecord> retention_record(
    const state::AppState& state, const recorder_core::store::CallColumns& call) {
    // Both status and audio_deleted must be readable, or no record is made.
    if (!call.status || !call.audio_deleted) {
        return std::nullopt;
    }
    state::TrackPaths files = track_files_of(state, call);
    // Members not set below keep their default values.
    recorder_core::store::CallRecord record;
    record.id = call.id;
    record.status = *call.status;
    record.ended_at = call.ended_at;
    record.transcribed_at = call.transcribed_at;
    record.audio_deleted = *call.audio_deleted;
    record.mic_path = std::move(files.mic);
    record.out_path = std::move(files.out);
    return record;
}

}  // namespace quillmoor_lib::processing
