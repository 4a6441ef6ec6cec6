/*
 * Checks the file log's line format, which records it writes, and how it rotates. format_log_line
 * renders a time point in local time with level and target, and file_log_accepts decides by target
 * and level. RotatingFileSink is opened on a folder and handed to an spdlog logger. The rotation
 * test measures one formatted line first and derives every expected file size from it.
 */
#include "shell/file_log.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"
#include "support/whole_file.hpp"

using namespace quillmoor_lib::shell;

namespace {

using testing_support::read_file;

// Builds a UTC instant from calendar fields: sys_days counts whole days since the epoch, and the
// time of day is added on top.
std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    return sys_days{std::chrono::year(year) / month / day} + hours(hour) + minutes(minute) + seconds(second);
}

TEST(FileLog, LineCarriesLocalTimeLevelAndTarget) {
    // The expected text depends on the zone the test runs in, and outside that zone it is the UTC
    // fields unchanged. Inside it, a winter instant moves one hour and a summer one two hours, so
    // 22:00 crosses midnight into the next day.
    const bool berlin = testing_support::runs_in_berlin();
    const std::string expected_time = berlin ? "[2026-12-13][13:04:05]" : "[2026-12-13][12:04:05]";
    EXPECT_EQ(format_log_line(utc(2026, 12, 13, 12, 4, 5), spdlog::level::warn, "quillmoor_lib::tray", "a b"),
              expected_time + "[WARN][quillmoor_lib::tray] a b\n");
    EXPECT_EQ(format_log_line(utc(2026, 7, 1, 22, 0, 0), spdlog::level::err, "quillmoor_lib", "x"),
              std::string(berlin ? "[2026-07-02][00:00:00]" : "[2026-07-01][22:00:00]") +
                  "[ERROR][quillmoor_lib] x\n");
}

TEST(FileLog, EveryLineIsValidUtf8) {
    // The path carries bytes that are no valid UTF-8. The expectation shows them as two
    // replacement characters, with the rest of the text kept.
    const std::string line =
        format_log_line({}, spdlog::level::warn, "quillmoor_lib", "could not open /rec/mic\xff\xe2\x82.wav");
    EXPECT_TRUE(line.ends_with("could not open /rec/mic\uFFFD\uFFFD.wav\n")) << line;
}

TEST(FileLog, WritesInfoAndUpExceptTheFlacEncoderAndTheSelfUpdater) {
    struct Case {
        const char* target;
        spdlog::level::level_enum level;
        bool written;
    };
    // Targets are matched by whole path segments. The flac rule covers its own target but not one
    // that only starts with the same letters, and the update rule drops everything below it at
    // every level.
    const Case cases[] = {
        {"quillmoor_lib", spdlog::level::info, true},
        {"quillmoor_lib", spdlog::level::debug, false},
        {"recorder_core::store", spdlog::level::err, true},
        {"recorder_core::audio::flac", spdlog::level::info, false},
        {"recorder_core::audio::flac", spdlog::level::warn, true},
        {"recorder_core::audio::mix", spdlog::level::info, true},
        {"recorder_core::update", spdlog::level::err, false},
        {"recorder_core::update::manifest", spdlog::level::warn, false},
        {"quillmoor_lib::updater", spdlog::level::info, true},
        {"recorder_core::audio::flacish", spdlog::level::info, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_log_accepts(c.target, c.level), c.written) << c.target << " " << c.level;
    }
}

TEST(FileLog, FullFileIsMovedAsideAndTwoAreKept) {
    testing_support::TempDir dir;
    auto sink = RotatingFileSink::open(FileLogConfig{dir.path()});
    ASSERT_TRUE(sink) << sink.error();
    spdlog::logger logger("quillmoor_lib::test", *sink);
    const std::string message(100, 'x');
    const std::size_t line_size = format_log_line({}, spdlog::level::info, logger.name(), message).size();
    // With 151-byte lines, for example, 6622 lines make 999,922 bytes and one more would pass the
    // million. So each full file holds exactly lines_per_file lines.
    const std::size_t lines_per_file = 1'000'000 / line_size;
    // Four files' worth of lines: three rotations, of which the two newest moved-aside files stay.
    for (std::size_t i = 0; i < 3 * lines_per_file + 5; ++i) {
        logger.info(message);
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
        EXPECT_LE(std::filesystem::file_size(entry.path()), 1'000'000u) << names.back();
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "Quillmoor.log");
    EXPECT_TRUE(names[1].starts_with("Quillmoor_") && names[1].ends_with(".log")) << names[1];
    EXPECT_EQ(std::filesystem::file_size(dir / names[1]), lines_per_file * line_size);
    EXPECT_EQ(std::filesystem::file_size(dir / "Quillmoor.log"), 5 * line_size);
    // The first 22 characters are the time stamp, so the rest is compared without depending on the
    // zone.
    EXPECT_EQ(read_file(dir / "Quillmoor.log").substr(22, line_size - 22),
              "[INFO][quillmoor_lib::test] " + message + "\n");
}

}  // namespace
