/*
 * Answers playback-scheme requests from the call's playback file in the playback folder.
 * serve_playback checks in order: folder present (else 503), web view label "main" (else 403),
 * method GET or HEAD (else 405), and a path giving a call id (else 404). Then it opens and sizes
 * the file. A missing file is a 404 without logging; any other I/O error is logged and becomes
 * 500. A Range header yields 206 with at most max_range_bytes, or 416 when it cannot be parsed.
 */
#include "quillmoor_lib/playback/playback_serving.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/http/http_syntax.hpp"
#include "recorder_core/platform/file_io.hpp"
#include "recorder_core/playback/playback.hpp"

namespace quillmoor_lib::playback {
namespace {

// The call id of "/" followed by digits that fit a signed 64-bit integer.
std::optional<std::int64_t> call_id_of(std::string_view path) {
    // "/12" gives 12; "12", "/" and "/12/x" give none.
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    const std::string_view digits = path.substr(1);
    // The digit check also rejects a leading '-' or '+', which from_chars would otherwise accept
    // for a signed type, so "/-5" is refused.
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // Too many digits, e.g. "/99999999999999999999", gives result_out_of_range, so none and a 404.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return id;
}

// Only visible ASCII and tabs; anything else makes the whole value count as empty.
std::string usable_range_text(const std::optional<std::string>& range) {
    // An absent header gives an empty string.
    if (!range) {
        return {};
    }
    for (unsigned char c : *range) {
        // A single control or non-ASCII byte, e.g. a newline, empties the whole value; the header
        // still counts as present for the range branch.
        if ((c < 32 || c > 126) && c != '\t') {
            return {};
        }
    }
    return *range;
}

// Content-Range is exposed so the page's script can read it across the scheme's origin.
std::vector<std::pair<std::string, std::string>> audio_headers() {
    return {{"Content-Type", "audio/wav"},
            {"Cache-Control", "no-store"},
            {"Accept-Ranges", "bytes"},
            {"Access-Control-Allow-Origin", "*"},
            {"Access-Control-Expose-Headers", "content-range"}};
}

ServedResponse file_failure(std::int64_t call_id, const recorder_core::base::IoError& error) {
    // A missing file is expected and answered without logging.
    if (error.is_not_found()) {
        return empty_response(404);
    }
    recorder_core::base::logging::get(state::log_targets::playback)
        ->error("call {}: could not serve the playback file: {}", call_id, error.text);
    return empty_response(500);
}

}  // namespace

ServedResponse empty_response(int status) {
    return ServedResponse{status, {{"Cache-Control", "no-store"}}, {}};
}

ServedResponse serve_playback(const ServedRequest& request,
                              const std::optional<std::filesystem::path>& folder) {
    if (!folder) {
        return empty_response(503);
    }
    // Only the window labelled "main" is served; any other label is logged and refused.
    if (request.label != "main") {
        recorder_core::base::logging::get(state::log_targets::playback)
            ->warn("playback refused to webview {}", request.label);
        return empty_response(403);
    }
    // HEAD gets the same status and headers as GET, but no body.
    const bool head = request.method == "HEAD";
    if (!head && request.method != "GET") {
        return empty_response(405);
    }
    const auto call_id = call_id_of(request.path);
    if (!call_id) {
        return empty_response(404);
    }
    const std::string range_text = usable_range_text(request.range);
    const auto path = recorder_core::playback::playback_file_path(*folder, *call_id);
    auto file = recorder_core::platform::open_file(path, recorder_core::platform::OpenMode::Read);
    if (!file) {
        return file_failure(*call_id, file.error());
    }
    const auto file_size = recorder_core::platform::file_size(file->get());
    if (!file_size) {
        return file_failure(*call_id, file_size.error());
    }
    const std::uint64_t size = *file_size;

    ServedResponse response{200, audio_headers(), {}};
    std::uint64_t first = 0;
    std::uint64_t length = size;
    // Branches on whether the header was sent, not on `range_text`, so an unusable header still
    // takes this path with empty text.
    if (request.range) {
        const auto ranges = recorder_core::http::parse_range(range_text, size);
        if (!ranges || ranges->empty()) {
            response.status = 416;
            response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
            return response;
        }
        // Only the first range is served; any further ranges in the header are ignored.
        first = ranges->front().first;
        // For a 3 MiB file and "bytes=0-", last is 3145727, so length is capped at 1048576 and the
        // header reads "bytes 0-1048575/3145728".
        length = std::min(ranges->front().last - first + 1, max_range_bytes);
        response.status = 206;
        response.headers.emplace_back("Content-Range",
                                      fmt::format("bytes {}-{}/{}", first, first + length - 1, size));
    }
    // Sent for HEAD too, where it tells the length of the body a GET would carry.
    response.headers.emplace_back("Content-Length", std::to_string(length));
    if (!head) {
        // Sized first, so the read fills the body in place with exactly `length` bytes starting at
        // `first`.
        response.body.resize(length);
        auto read = recorder_core::platform::read_exact_at(
            file->get(), first, {reinterpret_cast<std::uint8_t*>(response.body.data()), length});
        if (!read) {
            return file_failure(*call_id, read.error());
        }
    }
    return response;
}

}  // namespace quillmoor_lib::playback
