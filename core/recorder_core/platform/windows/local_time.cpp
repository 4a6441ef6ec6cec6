#include "recorder_core/platform/local_time.hpp"

#include <ctime>

namespace recorder_core::platform {

std::chrono::seconds local_utc_offset(std::int64_t unix_seconds) {
    const auto t = static_cast<__time64_t>(unix_seconds);
    std::tm local{};
    if (::_localtime64_s(&local, &t) != 0) {
        return std::chrono::seconds{0};
    }
    // The local wall clock read as if it were UTC, minus the instant itself.
    const __time64_t wall = ::_mkgmtime64(&local);
    if (wall == -1) {
        return std::chrono::seconds{0};
    }
    return std::chrono::seconds{wall - t};
}

}  // namespace recorder_core::platform
