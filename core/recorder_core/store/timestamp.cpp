/*
 * Converts DateTime values to and from the stored RFC 3339 text, normalising to the local zone in
 * both directions; a text that fails to parse becomes a Corrupt store error.
 */
#include "recorder_core/store/timestamp.hpp"

#include <fmt/format.h>

#include "recorder_core/base/utf8.hpp"

namespace recorder_core::store {

std::string timestamp_text(const date_time::DateTime& value) {
    return date_time::format_rfc3339(date_time::to_local(value), date_time::ZeroOffset::Numeric);
}

StoreResult<date_time::DateTime> parse_timestamp(std::string_view text) {
    auto parsed = date_time::parse_rfc3339(text);
    if (!parsed) {
        return std::unexpected(StoreError::corrupt(
            fmt::format("invalid timestamp {}: {}", base::utf8::lossy(text), parsed.error())));
    }
    return date_time::to_local(*parsed);
}

}  // namespace recorder_core::store
