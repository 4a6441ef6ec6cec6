#pragma once
// The local zone as the C library sees it (so it follows the TZ variable).
#include <chrono>
#include <cstdint>

namespace recorder_core::platform {

// The offset of local time from UTC at the given second of the Unix epoch; 0 when the system cannot tell.
std::chrono::seconds local_utc_offset(std::int64_t unix_seconds);

}  // namespace recorder_core::platform
