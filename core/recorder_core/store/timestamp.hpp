#pragma once
// The text form of every time column: RFC 3339 of the local wall clock with the local offset (a fraction only
// when not zero, never "Z"). Read back with any offset and converted to the local zone, so a value keeps its
// instant but not the offset it was stored with. SQL compares these texts, so ORDER BY sorts by wall clock.
#include <string>
#include <string_view>

#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/store_error.hpp"

namespace recorder_core::store {

// `value` is expressed in the local zone first, whatever offset it carries.
std::string timestamp_text(const date_time::DateTime& value);

// A text that does not parse is `Corrupt` "invalid timestamp {text}: {fault}".
StoreResult<date_time::DateTime> parse_timestamp(std::string_view text);

}  // namespace recorder_core::store
