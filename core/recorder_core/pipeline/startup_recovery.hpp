#pragma once
// Start-up recovery: once per start, right after the store is opened and before anything records or
// processes, calls cut off by the end of the previous process are finished: recording calls become
// "awaiting_decision" (interrupted) with both track files repaired and an end time that follows the audio
// actually written; processing calls become "failed" with a text asking the user to try again.
//
// Threading: single-threaded, on the start-up thread; the store's lock is taken per operation and never held
// while files are repaired.
#include <expected>
#include <string>
#include <vector>

#include "recorder_core/pipeline/pipeline_error.hpp"
#include "recorder_core/store/call_record.hpp"
#include "recorder_core/store/store.hpp"

namespace recorder_core::pipeline {

struct RecoveryReport {
    std::vector<store::CallId> interrupted;  // were "recording", now "awaiting_decision"; ascending
    std::vector<store::CallId> failed;       // were "processing", now "failed"; ascending

    // "RecoveryReport { interrupted: [4, 9], failed: [] }"
    std::string debug() const;

    friend bool operator==(const RecoveryReport&, const RecoveryReport&) = default;
};

// Every failure is a store failure (`PipelineError::Store`); the statuses changed before it stay changed.
// A track that cannot be repaired is logged and counts as 0 s.
std::expected<RecoveryReport, PipelineError> startup_recovery(store::Store& store);

}  // namespace recorder_core::pipeline
