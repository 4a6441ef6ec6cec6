/*
 * Tests how recorded call audio is served to a webview over HTTP. Each test writes "<id>.wav"
 * files into a temporary folder and builds a request from a window label, a method, a path and an
 * optional Range header. It then checks the status, the headers and the byte slice served.
 * Refusals cover the window, the method, the path and an unsatisfiable range. A missing folder
 * answers 503.
 */
#include "quillmoor_lib/playback/playback_serving.hpp"
#include "support/capture_sink.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "recorder_core/base/logging.hpp"
#include "support/temp_dir.hpp"

using namespace quillmoor_lib::playback;

namespace {

// Byte i is i*7 mod 251, so neighbouring offsets differ and a slice taken at the wrong offset
// fails the comparison.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 % 251);
    }
    return bytes;
}

class PlaybackServing : public testing::Test {
  protected:
    // Writes the bytes as the file for call id, in the served folder.
    void put(std::int64_t id, const std::string& bytes) {
        std::ofstream(dir / (std::to_string(id) + ".wav"), std::ios::binary) << bytes;
    }
    // Defaults to a GET from the "main" window with no Range header.
    ServedResponse get(std::string path, std::optional<std::string> range = std::nullopt,
                       std::string label = "main", std::string method = "GET") {
        return serve_playback(
            ServedRequest{std::move(label), std::move(method), std::move(path), std::move(range)},
            dir.path());
    }
    // Returns the first header with this exact name, or "(none)" so a missing header compares as
    // plain text.
    static std::string header(const ServedResponse& response, std::string_view name) {
        for (const auto& [key, value] : response.headers) {
            if (key == name) {
                return value;
            }
        }
        return "(none)";
    }
    testing_support::TempDir dir;
};

TEST_F(PlaybackServing, RangesOfAThousandByteFile) {
    const std::string file = pattern(1000);
    put(7, file);
    struct Case {
        const char* name;
        std::optional<std::string> range;
        int status;
        const char* content_range;
        std::size_t first;
        std::size_t length;
    };
    // A suffix longer than the file is clamped to the whole file, and a last byte past the end is
    // clamped to 999. A start at or past the end, last before first, a zero suffix, another unit,
    // a control byte or a number that overflows answers 416. With several ranges, the first
    // satisfiable one is served; one malformed part refuses the whole header. The unit ignores
    // case, and blanks are allowed around numbers.
    const Case cases[] = {
        {"no range", std::nullopt, 200, "(none)", 0, 1000},
        {"suffix 500", "bytes=-500", 206, "bytes 500-999/1000", 500, 500},
        {"suffix longer than the file", "bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"start at the end", "bytes=1000-", 416, "bytes */1000", 0, 0},
        {"last before first", "bytes=500-100", 416, "bytes */1000", 0, 0},
        {"malformed second specification", "bytes=0-99,x", 416, "bytes */1000", 0, 0},
        {"unsatisfiable first, then a good one", "bytes=2000-3000,0-9", 206, "bytes 0-9/1000", 0, 10},
        {"several ranges serve the first", "bytes=10-19, 0-9", 206, "bytes 10-19/1000", 10, 10},
        {"nothing after the unit", "bytes=", 416, "bytes */1000", 0, 0},
        {"empty value", "", 416, "bytes */1000", 0, 0},
        {"a byte outside visible ASCII", "bytes=0-9\x01", 416, "bytes */1000", 0, 0},
        {"unit in capitals, blanks around", "BYTES= 0 - 9 ", 206, "bytes 0-9/1000", 0, 10},
        {"last beyond the end", "bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
        {"zero suffix", "bytes=-0", 416, "bytes */1000", 0, 0},
        {"hyphen alone", "bytes=-", 416, "bytes */1000", 0, 0},
        {"second hyphen in a suffix", "bytes=--5", 416, "bytes */1000", 0, 0},
        {"other unit", "items=0-9", 416, "bytes */1000", 0, 0},
        {"number too large", "bytes=0-99999999999999999999", 416, "bytes */1000", 0, 0},
    };
    for (const auto& c : cases) {
        const auto response = get("/7", c.range);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(header(response, "Content-Range"), c.content_range) << c.name;
        // A 416 is checked only for its status and Content-Range; the body is not compared.
        if (c.status != 416) {
            EXPECT_EQ(response.body, file.substr(c.first, c.length)) << c.name;
            EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.length)) << c.name;
            EXPECT_EQ(header(response, "Content-Type"), "audio/wav") << c.name;
            EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "*") << c.name;
        }
    }
}

TEST_F(PlaybackServing, RangedAnswersAreCutToOneMebibyte) {
    // A 3 MiB file with an open-ended range is cut to 1048576 bytes, so 0- serves 0-1048575. The
    // next request, starting at 1048576, continues exactly where the first one ended.
    const std::string file = pattern(3 * 1048576);
    put(3, file);
    const auto first = get("/3", "bytes=0-");
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(header(first, "Content-Range"), "bytes 0-1048575/3145728");
    EXPECT_EQ(header(first, "Content-Length"), "1048576");
    EXPECT_EQ(first.body, file.substr(0, 1048576));
    const auto second = get("/3", "bytes=1048576-");
    EXPECT_EQ(header(second, "Content-Range"), "bytes 1048576-2097151/3145728");
    EXPECT_EQ(second.body, file.substr(1048576, 1048576));
}

// HEAD answers the same status, Content-Range and Content-Length as GET but sends an empty body.
TEST_F(PlaybackServing, HeadAnswersHeadersWithoutBody) {
    put(7, pattern(1000));
    const auto ranged = get("/7", "bytes=0-9", "main", "HEAD");
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(header(ranged, "Content-Range"), "bytes 0-9/1000");
    EXPECT_EQ(header(ranged, "Content-Length"), "10");
    EXPECT_TRUE(ranged.body.empty());
    const auto whole = get("/7", std::nullopt, "main", "HEAD");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(header(whole, "Content-Length"), "1000");
    EXPECT_TRUE(whole.body.empty());
}

// Only the exact label "main" is served; other labels get 403 and a warning naming them. POST gets
// 405. The path must be "/" followed by digits that fit an i64, and leading zeros are allowed.
// Call 0 has an empty file, so a suffix range cannot be satisfied and answers 416.
TEST_F(PlaybackServing, RefusalsByWindowMethodAndPath) {
    put(7, pattern(100));
    put(0, "");
    testing_support::CaptureSink log;
    struct Case {
        const char* name;
        std::string label;
        std::string method;
        std::string path;
        std::optional<std::string> range;
        int status;
    };
    const Case cases[] = {
        {"recorder window", "recorder", "GET", "/7", std::nullopt, 403},
        {"prompt window", "prompt", "GET", "/7", std::nullopt, 403},
        {"label differs in case", "Main", "GET", "/7", std::nullopt, 403},
        {"POST", "main", "POST", "/7", std::nullopt, 405},
        {"root alone", "main", "GET", "/", std::nullopt, 404},
        {"letters", "main", "GET", "/7a", std::nullopt, 404},
        {"signed number", "main", "GET", "/-7", std::nullopt, 404},
        {"too large for i64", "main", "GET", "/9223372036854775808", std::nullopt, 404},
        {"no file for the call", "main", "GET", "/8", std::nullopt, 404},
        {"leading zeros serve the call", "main", "GET", "/0007", std::nullopt, 200},
        {"suffix range on an empty file", "main", "GET", "/0", "bytes=-500", 416},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get(c.path, c.range, c.label, c.method).status, c.status) << c.name;
    }
    const auto refused = log.messages("quillmoor_lib::playback", spdlog::level::warn);
    EXPECT_EQ(refused, (std::vector<std::string>{"playback refused to webview recorder",
                                                 "playback refused to webview prompt",
                                                 "playback refused to webview Main"}));
    // With no folder to serve from, every request answers 503.
    EXPECT_EQ(serve_playback(ServedRequest{"main", "GET", "/7", std::nullopt}, std::nullopt).status, 503);
    // An empty response carries only Cache-Control: no-store.
    const auto empty = empty_response(404);
    EXPECT_EQ(empty.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
}

}  // namespace
