/*
 * Answers whether a retention pass is due, measuring from the recorded start of the last pass.
 */
#include "quillmoor_lib/processing/retention_schedule.hpp"

namespace quillmoor_lib::processing {

bool RetentionSchedule::due(recorder_core::date_time::Instant now) const {
    if (!last_pass_start_) {
        return true;
    }
    return now < *last_pass_start_ || now - *last_pass_start_ >= pass_interval;
}

}  // namespace quillmoor_lib::processing
