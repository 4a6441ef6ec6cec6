#include "quillmoor_lib/playback/playback_serving.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "recorder_core/base/ascii_case.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/platform/file_io.hpp"
#include "recorder_core/playback/playback.hpp"

namespace quillmoor_lib::playback {
namespace {

using recorder_core::base::trim_blanks;

constexpr std::string_view kLogTarget = "quillmoor_lib::playback";

// Decimal digits only, fitting 64 bits unsigned.
std::optional<std::uint64_t> read_number(std::string_view text) {
    text = trim_blanks(text);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

// The call id of "/" followed by digits that fit a signed 64-bit integer.
std::optional<std::int64_t> call_id_of(std::string_view path) {
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    auto number = read_number(path.substr(1));
    if (!number || path.substr(1) != trim_blanks(path.substr(1)) ||
        *number > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*number);
}

// Only visible ASCII and tabs; anything else makes the whole value count as empty.
std::string usable_range_text(const std::optional<std::string>& range) {
    if (!range) {
        return {};
    }
    for (unsigned char c : *range) {
        if ((c < 32 || c > 126) && c != '\t') {
            return {};
        }
    }
    return *range;
}

std::vector<std::pair<std::string, std::string>> audio_headers() {
    return {{"Content-Type", "audio/wav"},
            {"Cache-Control", "no-store"},
            {"Accept-Ranges", "bytes"},
            {"Access-Control-Allow-Origin", "*"},
            {"Access-Control-Expose-Headers", "content-range"}};
}

ServedResponse file_failure(std::int64_t call_id, const recorder_core::base::IoError& error) {
    if (error.is_not_found()) {
        return empty_response(404);
    }
    recorder_core::base::logging::get(kLogTarget)
        ->error("call {}: could not serve the playback file: {}", call_id, error.text);
    return empty_response(500);
}

}  // namespace

ServedResponse empty_response(int status) {
    return ServedResponse{status, {{"Cache-Control", "no-store"}}, {}};
}

std::optional<std::vector<ByteRange>> parse_range(std::string_view value, std::uint64_t size) {
    std::vector<ByteRange> ranges;
    if (value.empty()) {
        return ranges;
    }
    const auto equals = value.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    if (!recorder_core::base::ascii_iequals(value.substr(0, equals), "bytes")) {
        return std::nullopt;
    }
    std::string_view rest = value.substr(equals + 1);
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view one_range = trim_blanks(rest.substr(0, comma));
        if (!one_range.empty()) {
            const auto hyphen = one_range.find('-');
            if (hyphen == std::string_view::npos) {
                return std::nullopt;
            }
            const std::string_view start_text = trim_blanks(one_range.substr(0, hyphen));
            const std::string_view end_text = trim_blanks(one_range.substr(hyphen + 1));
            if (start_text.empty()) {
                // A suffix: the last `count` bytes.
                auto count = read_number(end_text);
                if (!count) {
                    return std::nullopt;
                }
                if (*count > 0 && size > 0) {
                    ranges.push_back({size - std::min(*count, size), size - 1});
                }
            } else {
                auto first = read_number(start_text);
                if (!first) {
                    return std::nullopt;
                }
                std::uint64_t last = size == 0 ? 0 : size - 1;
                if (!end_text.empty()) {
                    auto given = read_number(end_text);
                    if (!given || *given < *first) {
                        return std::nullopt;
                    }
                    last = std::min(*given, last);
                }
                if (*first < size) {
                    ranges.push_back({*first, last});
                }
            }
        }
        if (comma == std::string_view::npos) {
            return ranges;
        }
        rest.remove_prefix(comma + 1);
    }
}

ServedResponse serve_playback(const ServedRequest& request,
                              const std::optional<std::filesystem::path>& folder) {
    if (!folder) {
        return empty_response(503);
    }
    if (request.label != "main") {
        recorder_core::base::logging::get(kLogTarget)->warn("playback refused to webview {}", request.label);
        return empty_response(403);
    }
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
    if (request.range) {
        const auto ranges = parse_range(range_text, size);
        if (!ranges || ranges->empty()) {
            response.status = 416;
            response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
            return response;
        }
        first = ranges->front().first;
        length = std::min(ranges->front().last - first + 1, kMaxRangeBytes);
        response.status = 206;
        response.headers.emplace_back("Content-Range",
                                      fmt::format("bytes {}-{}/{}", first, first + length - 1, size));
    }
    response.headers.emplace_back("Content-Length", std::to_string(length));
    if (!head) {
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
