/*
 * Reads the offset from tm_gmtoff, which localtime_r fills in with daylight saving time already
 * applied.
 */
#include "recorder_core/platform/local_time.hpp"

#include <ctime>

namespace recorder_core::platform {

std::chrono::seconds local_utc_offset(std::int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    // localtime_r fails, for example, when the year does not fit in an int.
    if (localtime_r(&t, &local) == nullptr) {
        return std::chrono::seconds{0};
    }
    return std::chrono::seconds{local.tm_gmtoff};
}

}  // namespace recorder_core::platform
