#pragma once

// The *_tz tests run under TZ=Europe/Berlin and again under TZ=UTC; this tells them which run it is.

#include <cstdlib>
#include <string_view>

namespace testing_support {

inline bool runs_in_berlin() {
    const char* tz = std::getenv("TZ");
    return tz != nullptr && std::string_view(tz) == "Europe/Berlin";
}

}  // namespace testing_support
