#include "recorder_core/base/debug_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace recorder_core::base {

void debug_check_failed(const char* condition, const char* what_must_hold, std::source_location where) {
    // Straight to standard error: the logger may be what broke.
    std::fprintf(stderr, "debug check failed: %s (%s) at %s:%u\n", what_must_hold, condition,
                 where.file_name(), static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

}  // namespace recorder_core::base
