#pragma once
// The calls a benchmark finds in the list before it starts: one a second from midnight of an earlier day,
// of one app, whose audio files name paths that do not exist.
#include <string>
#include <string_view>

namespace bench {

// The statement that stores `calls` such calls in the state `status`.
std::string listed_calls_sql(int calls, std::string_view status);

}  // namespace bench
