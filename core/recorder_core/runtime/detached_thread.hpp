#pragma once
// Threads the program starts for its own background work, named so that `top -H`, the benchmarks' accounting
// and tests can tell them apart.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace recorder_core::runtime {

// Names the calling thread. The system keeps at most 15 bytes; a longer name is cut.
void name_this_thread(std::string_view name);

// Runs `body` on a thread of its own named `name`, which nobody joins: a background job that lives as long as
// the program or ends on its own. When no thread can be created, returns the system's reason and `body` never
// runs; the caller logs it in its own words. An exception escaping `body` is a programming fault: it ends the
// program, as with any thread of its own, so a loop catches what it means to survive.
std::expected<void, std::string> start_detached_thread(std::string name, std::function<void()> body);

}  // namespace recorder_core::runtime
