#pragma once
// The CRM values the page receives, and their JSON texts (compact; every key present, an absent value null;
// times in the page's form).
//
// Pure functions: safe on any thread.
#include <optional>
#include <string>

#include "recorder_core/date_time/date_time.hpp"

namespace quillmoor_lib::backend {

struct BackendServer {
    std::string base_url;
    std::string keys_url;
};

struct BackendStatus {
    bool logged_in = false;
    std::optional<std::string> username;
    std::optional<recorder_core::date_time::DateTime> expires_at;
    bool reachable = false;
};

struct MessagePayload {
    std::string message;
};

std::string json_text(const BackendServer& value);
std::string json_text(const BackendStatus& value);
std::string json_text(const MessagePayload& value);

}  // namespace quillmoor_lib::backend
