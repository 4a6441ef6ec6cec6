#pragma once
// The two JSON answers of the CRM server. Date-times arrive as RFC 3339 texts with any offset and are held as
// UTC instants; texts are held as received. Any thread may read them.
#include "recorder_core/base/strict_json.hpp"
#include "recorder_core/date_time/date_time.hpp"

#include <string>
#include <string_view>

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

// Strict reading of an answer body: a member that is missing, occurs twice or has the wrong type (null
// included) refuses the whole answer; members not listed are ignored. Date-times need an offset and become
// UTC instants.
base::strict_json::Result<Created> read_created(std::string_view body);
base::strict_json::Result<KeyInfo> read_key_info(std::string_view body);

}  // namespace recorder_core::backend
