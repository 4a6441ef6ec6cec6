#pragma once
// The seam between the application and the wall clock: every "now" that is stored or compared with stored
// times (start and end of a recording, the upload time, key expiry, retention ages) comes from here, so
// tests can set the date and let it jump.
#include <memory>

#include "recorder_core/date_time/date_time.hpp"

namespace quillmoor_lib::state {

// Threading contract: any thread, any number at once; never blocks.
class WallClock {
  public:
    virtual ~WallClock() = default;
    // The current instant in the local zone, with the offset valid at it.
    virtual recorder_core::date_time::DateTime now_local() const = 0;
    // The current instant alone, for a loop that only compares it with an earlier one: no zone is looked up.
    virtual recorder_core::date_time::Instant now() const { return now_local().instant; }
};

// The system's real-time clock, shared by every user.
std::shared_ptr<WallClock> system_wall_clock();

}  // namespace quillmoor_lib::state
