/*
 * Falls back to the built-in address unless the named environment value parses as an http or https
 * address whose host passes the loopback test.
 */
#include "shell/service_address.hpp"

#include <arpa/inet.h>

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/http/address.hpp"

namespace quillmoor_lib::shell {
namespace {

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    in_addr address{};
    const std::string text(host);
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

bool is_loopback_address(std::string_view address) {
    // Read as the transport reads it, so the host checked here is the host the HTTP client connects to.
    const auto parts = recorder_core::http::parse_address(address);
    return parts && (parts->scheme == "http" || parts->scheme == "https") && is_loopback_host(parts->host);
}

std::string service_address(const char* variable, std::string_view built_in, const Environment& env) {
    const char* value = env(variable);
    // An unset or empty variable falls back without a log entry; only a set value that fails the
    // check is warned about.
    if (value == nullptr || *value == '\0') {
        return std::string(built_in);
    }
    if (!is_loopback_address(value)) {
        recorder_core::base::logging::get(state::log_targets::app)
            ->warn("{} is not a loopback address and is ignored", variable);
        return std::string(built_in);
    }
    return value;
}

}  // namespace quillmoor_lib::shell
