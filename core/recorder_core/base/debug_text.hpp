#pragma once
// The quoted text of debug forms (log lines): double quotes around it, with quotes, backslashes and control
// characters escaped, so a debug line stays one line and shows where each text ends.
#include <string>
#include <string_view>

namespace recorder_core::base {

std::string debug_quoted(std::string_view text);

}  // namespace recorder_core::base
