#pragma once
// When the retention job runs a pass: the first time it looks, and afterwards once an hour has passed on
// the wall clock since the start of the last pass, or at once when the wall clock now reads earlier than
// that start (it was set back, so the hour can no longer be measured from it). The job looks every minute.
//
// A plain value owned by the job's thread.
#include <chrono>
#include <optional>

#include "recorder_core/date_time/date_time.hpp"

namespace quillmoor_lib::processing {

class RetentionSchedule {
  public:
    static constexpr std::chrono::seconds look_interval{60};
    static constexpr std::chrono::seconds pass_interval{3600};

    bool due(recorder_core::date_time::Instant now) const;
    void pass_started(recorder_core::date_time::Instant now) { last_pass_start_ = now; }

  private:
    std::optional<recorder_core::date_time::Instant> last_pass_start_;
};

}  // namespace quillmoor_lib::processing
