/*
 * Sets the cut-off calls' new statuses through the store's recovery, then, for each call that was
 * recording, repairs both track files and sets its end time from the shorter repaired length. A
 * store failure returns at once through QM_TRY.
 */
#include "recorder_core/pipeline/startup_recovery.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "recorder_core/audio/track_repair.hpp"
#include "recorder_core/base/try.hpp"
#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/store_recovery.hpp"

namespace recorder_core::pipeline {

std::string RecoveryReport::debug() const {
    return fmt::format("RecoveryReport {{ interrupted: [{}], failed: [{}] }}", fmt::join(interrupted, ", "),
                       fmt::join(failed, ", "));
}

std::expected<RecoveryReport, PipelineError> startup_recovery(store::Store& store) {
    auto recovered = QM_TRY(store::recover_interrupted(store));
    for (store::CallId id : recovered.interrupted) {
        auto call = QM_TRY(store.call_by_id(id));
        // A call the store no longer finds gets no end time but stays listed in the report.
        if (!call) {
            continue;
        }
        // Both repairs always run; the shorter track is the part of the call both sides hold.
        const auto mic = audio::repair_call_track(id, call->mic_path);
        const auto out = audio::repair_call_track(id, call->out_path);
        // For example, tracks repaired to 65 s and 62 s give an end 62 s after the start.
        QM_TRY(store.set_ended_at(id, date_time::add_local(call->started_at, std::min(mic, out))));
    }
    return RecoveryReport{std::move(recovered.interrupted), std::move(recovered.failed)};
}

}  // namespace recorder_core::pipeline
