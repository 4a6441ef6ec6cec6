#pragma once
// What can still be read of a call row, column by column, for a row that cannot be read as a whole (another
// writer damaged it). Such a row is in no list, cannot be shown, transcribed or prompted; these columns are
// enough to find its track files (which may be stored under other names than the program gives them now) and
// to apply the retention rule to it.
//
// Threading contract: as the store's own operations (its lock is taken inside).
#include <filesystem>
#include <optional>
#include <vector>

#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/call_record.hpp"
#include "recorder_core/store/store_error.hpp"

namespace recorder_core::store {

class Store;

// A column that cannot be read, like one that holds NULL, is none.
struct CallColumns {
    CallId id = 0;
    std::optional<CallStatus> status;
    std::optional<date_time::DateTime> ended_at;
    std::optional<date_time::DateTime> transcribed_at;
    std::optional<bool> audio_deleted;
    std::optional<std::filesystem::path> mic_path;
    std::optional<std::filesystem::path> out_path;
};

// None when the id has no row.
StoreResult<std::optional<CallColumns>> read_call_columns(Store& store, CallId id);
// Every row, by ascending id.
StoreResult<std::vector<CallColumns>> read_all_call_columns(Store& store);

}  // namespace recorder_core::store
