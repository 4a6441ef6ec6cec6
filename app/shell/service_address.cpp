#include "shell/service_address.hpp"

#include <arpa/inet.h>

#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib::shell {
namespace {

std::string_view without_prefix(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix) ? text.substr(prefix.size()) : std::string_view{};
}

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
    std::string_view rest = without_prefix(address, "http://");
    if (rest.empty()) {
        rest = without_prefix(address, "https://");
    }
    // The authority ends at the path; a user part ("user@host") or anything but a port after the host is
    // refused, so the host read here is the host the HTTP client connects to.
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.empty() || authority.find_first_of("@?#\\") != std::string_view::npos) {
        return false;
    }
    const auto port_colon =
        authority.starts_with('[') ? authority.find(':', authority.find(']')) : authority.find(':');
    const std::string_view host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) {
        const std::string_view port = authority.substr(port_colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
    }
    return is_loopback_host(host);
}

std::string service_address(const char* variable, std::string_view built_in, const Environment& env) {
    const char* value = env(variable);
    if (value == nullptr || *value == '\0') {
        return std::string(built_in);
    }
    if (!is_loopback_address(value)) {
        recorder_core::logging::get("quillmoor_lib")
            ->warn("{} is not a loopback address and is ignored", variable);
        return std::string(built_in);
    }
    return value;
}

}  // namespace quillmoor_lib::shell
