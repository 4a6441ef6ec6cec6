#pragma once
// The two JSON answers of the CRM server. Date-times arrive as RFC 3339 texts with any offset and are held as
// UTC instants; texts are held as received.
#include "recorder_core/date_time.hpp"

#include <string>

namespace recorder_core::backend {

// The answer to key creation.
struct Created {
    std::string key;  // a secret: never logged or shown
    date_time::Instant expires_at{};

    friend bool operator==(const Created&, const Created&) = default;
};

// The answer to the question about the key in use.
struct KeyInfo {
    std::string label;
    std::string hint;
    std::string username;
    date_time::Instant created_at{};
    date_time::Instant expires_at{};

    friend bool operator==(const KeyInfo&, const KeyInfo&) = default;
};

}  // namespace recorder_core::backend
