#pragma once
// Rows another writer damaged, as far as the deletions and retention can go by them. Such a row is in no
// list, so without this neither it nor its audio could ever be removed but by a discard of its id: its
// discard removes the track files its path columns still name, and retention applies the same rule to it as
// to any other call, by the columns it reads.
#include <optional>

#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/store/call_columns.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::processing {

// The track files of a row: the paths its columns hold, and the program's names where a column holds none.
state::TrackPaths track_files_of(const state::AppState& state, const recorder_core::store::CallColumns& call);

// A record for the retention rule: the id, status, times, flag and track files, the other members left
// empty; none when the status or the flag cannot be read, as no rule can be applied then.
std::optional<recorder_core::store::CallRecord> retention_record(
    const state::AppState& state, const recorder_core::store::CallColumns& call);

}  // namespace quillmoor_lib::processing
