#pragma once
// Serving a call's playback file over the "playback" scheme: to the window "main" only, GET and HEAD, the
// path "/" and the call id in decimal digits, byte ranges with at most 1 MiB per answer. Every answer is
// complete here (status, headers, body); the shell only carries it to the web view.
//
// Threading: blocks on file reads; run it on the blocking pool, never on the UI thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmoor_lib::playback {

inline constexpr std::uint64_t max_range_bytes = 1'048'576;

struct ServedRequest {
    std::string label;  // of the web view that sent it
    std::string method;
    std::string path;  // without the query
    std::optional<std::string> range;
};

struct ServedResponse {
    int status = 500;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The answer with `status`, no body and only Cache-Control: "no-store".
ServedResponse empty_response(int status);

// `folder` is the playback folder, or none while the application state is not registered yet (503).
ServedResponse serve_playback(const ServedRequest& request,
                              const std::optional<std::filesystem::path>& folder);

}  // namespace quillmoor_lib::playback
