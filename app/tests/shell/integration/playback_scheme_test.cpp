/*
 * Checks the playback scheme through which a page fetches a call's WAV file: the test writes a
 * file under the shell's playback folder, fetches it by id from a window's page, and compares the
 * status, Content-Range and body size that the page saw. The first test runs a table of range
 * requests and refusals against one file and checks the single warning logged. The second plays a
 * short file through an Audio element from a blob of the whole response.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "recorder_core/base/logging.hpp"
#include "support/capture_sink.hpp"
#include "support/gtk_loop.hpp"
#include "support/shell_fixture.hpp"

using testing_support::call_async;
using testing_support::ShellFixture;

namespace {

// A WAV file of `seconds` of a quiet 16 kHz mono tone, as the playback file is.
std::string wav_file(int seconds) {
    // Each 16-bit mono sample takes two bytes, so 40 seconds give 640 000 samples and 1 280 000
    // data bytes, or 1 280 044 with the 44-byte header.
    const std::uint32_t samples = 16000 * seconds;
    std::string bytes;
    // Appends `value` as `size` bytes, least significant first, which is the little-endian order
    // WAV headers use.
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    bytes += "RIFF";
    // The RIFF size counts everything after the first 8 bytes: the 36 remaining header bytes plus
    // the sample data.
    put(36 + samples * 2, 4);
    bytes += "WAVEfmt ";
    // A 16-byte fmt chunk: PCM format 1, one channel, 16 000 Hz, 32 000 bytes a second (the rate
    // times 2-byte frames), block align 2, 16 bits per sample.
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(16000, 4);
    put(32000, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // A sawtooth that repeats every 40 samples (400 Hz at 16 kHz) and peaks at 3900, far below
        // the 16-bit maximum.
        put(static_cast<std::uint16_t>((i % 40) * 100), 2);
    }
    return bytes;
}

std::string fetch(ShellFixture& shell, const char* label, const std::string& path,
                  const std::string& options = "{}") {
    // Resolves to a JSON array of status, Content-Range (or null) and body length; the
    // expectations show a rejected fetch as its error text instead.
    return call_async(shell.view(label),
                      "const r = await fetch('playback://localhost" + path + "', " + options +
                          "); const body = await r.arrayBuffer(); "
                          "return [r.status, r.headers.get('content-range'), body.byteLength];");
}

TEST(PlaybackScheme, ServesMainWithRangesAndRefusesTheOthers) {
    ShellFixture shell;
    std::filesystem::create_directories(shell.dir() / "playback");
    std::ofstream(shell.dir() / "playback" / "7.wav", std::ios::binary) << wav_file(40);  // 1 280 044 bytes
    struct Case {
        const char* name;
        const char* label;
        std::string path;
        std::string options;
        std::string expected;
    };
    // With 1 280 044 bytes, an open range is cut to 1 048 576 bytes (0–1048575), 'bytes=-44'
    // serves 1 280 000–1 280 043, and a start past the end gets 416 with only the size.
    const Case cases[] = {
        {"whole file", "main", "/7", "{}", "[200,null,1280044]"},
        {"first range cut to 1 MiB", "main", "/7", "{headers: {Range: 'bytes=0-'}}",
         "[206,\"bytes 0-1048575/1280044\",1048576]"},
        {"suffix", "main", "/7", "{headers: {Range: 'bytes=-44'}}",
         "[206,\"bytes 1280000-1280043/1280044\",44]"},
        {"several ranges serve the first", "main", "/7", "{headers: {Range: 'bytes=10-19,0-9'}}",
         "[206,\"bytes 10-19/1280044\",10]"},
        {"unsatisfiable", "main", "/7", "{headers: {Range: 'bytes=2000000-'}}",
         "[416,\"bytes */1280044\",0]"},
        // Refusals carry no CORS header, so the page sees them as a failed load (the player's own message).
        {"another window", "recorder", "/7", "{}", "error: TypeError: Load failed"},
        {"a bad path", "main", "/7x", "{}", "error: TypeError: Load failed"},
        {"no such call", "main", "/8", "{}", "error: TypeError: Load failed"},
    };
    testing_support::CaptureSink log;
    for (const auto& c : cases) {
        EXPECT_EQ(fetch(shell, c.label, c.path, c.options), c.expected) << c.name;
    }
    // Only the other window's refusal warns; a bad path or a missing file logs nothing at warn
    // level.
    EXPECT_EQ(log.messages("quillmoor_lib::playback", spdlog::level::warn),
              std::vector<std::string>{"playback refused to webview recorder"});
}

TEST(PlaybackScheme, ThePlayerPlaysTheCallFromABlobOfTheWholeFile) {
    ShellFixture shell;
    std::filesystem::create_directories(shell.dir() / "playback");
    std::ofstream(shell.dir() / "playback" / "7.wav", std::ios::binary) << wav_file(3);
    const std::string duration = call_async(shell.view("main"), R"js(
        const response = await fetch('playback://localhost/7');
        const url = URL.createObjectURL(await response.blob());
        const audio = new Audio();
        const loaded = new Promise((resolve, reject) => {
            audio.onloadedmetadata = () => resolve(audio.duration);
            audio.onerror = () => reject(new Error('audio error ' + (audio.error && audio.error.code)));
        });
        audio.src = url;
        return await loaded;
    )js");
    // Three seconds of 16 kHz audio read as duration 3, so the whole file reached the player
    // through the blob.
    EXPECT_EQ(duration, "3");
}

}  // namespace
