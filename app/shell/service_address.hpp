#pragma once
// The address of a remote service the program talks to: the built-in one, unless the environment names a
// stand-in on this machine. Only a loopback address (127.0.0.0/8, [::1], localhost) over http or https is
// taken, so a changed environment can point the program at a local test service but never send a user's call
// audio or keys to another host.
#include <string>
#include <string_view>

#include "shell/app_folders.hpp"

namespace quillmoor_lib::shell {

// The DeepScript API's base address: $QUILLMOOR_DEEPSCRIPT_URL when it names a loopback address.
inline constexpr const char* deepscript_address_variable = "QUILLMOOR_DEEPSCRIPT_URL";

// Whether `address` is "http://" or "https://" followed by a loopback host (with an optional port and path).
bool is_loopback_address(std::string_view address);

// The value of `variable` when it is a loopback address, else `built_in` (an address that is not one is
// logged at Warn and ignored).
std::string service_address(const char* variable, std::string_view built_in,
                            const Environment& env = process_environment);

}  // namespace quillmoor_lib::shell
