#pragma once
// The status part of start-up recovery: calls left "recording" or "processing" by a process that ended
// become "awaiting_decision" (interrupted) or "failed". Runs once at start-up, before any other store user.
#include <string_view>
#include <vector>

#include "recorder_core/store/call_record.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/store/store_error.hpp"

namespace recorder_core::store {

// The error text of every call whose processing was cut off (the dash is U+2013).
inline constexpr std::string_view interrupted_processing_error =
    "Verarbeitung unterbrochen \u2013 bitte erneut versuchen";

struct RecoveredCalls {
    std::vector<CallId> interrupted;  // were "recording", now "awaiting_decision"; ascending
    std::vector<CallId> failed;       // were "processing", now "failed"; ascending
};

// One deferred transaction under the store's lock: every "recording" call becomes "awaiting_decision" with
// `interrupted` set and, when it has none, the current time as its end; every "processing" call becomes
// "failed" with `interrupted_processing_error`. Any failure rolls everything back and is returned.
StoreResult<RecoveredCalls> recover_interrupted(Store& store);

}  // namespace recorder_core::store
