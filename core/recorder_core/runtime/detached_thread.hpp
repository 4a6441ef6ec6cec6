#pragma once
// A background job that lives as long as the program or ends on its own, so nobody joins its thread.
#include <expected>
#include <functional>
#include <string>

namespace recorder_core::runtime {

// Runs `body` on a thread of its own, named `name` where the system keeps thread names (Linux: at most 15
// bytes, longer names are cut), so that `top -H`, the benchmarks' accounting and tests can tell it apart.
// When no thread can be created, returns the system's reason and `body` never runs; the caller logs it in its
// own words.
std::expected<void, std::string> start_detached_thread(std::string name, std::function<void()> body);

}  // namespace recorder_core::runtime
