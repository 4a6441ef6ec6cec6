#pragma once
// The program's log file: "Quillmoor.log" in the log folder, one line per record
//   [YYYY-MM-DD][hh:mm:ss][LEVEL][target] message
// in local time. Records from Info up are written, except the FLAC encoder's (from Warn up) and the
// self-updater component's (none). A file that would grow past 1 000 000 bytes is moved aside as
// "Quillmoor_YYYY-MM-DD_hh-mm-ss-uuuuuu.log" and a new one begun; the two newest moved-aside files are kept.
// Every record is flushed to the file as it is written, so a crash loses nothing already logged.
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quillmoor_lib::shell {

struct FileLogConfig {
    std::filesystem::path folder;
    std::string product_name = "Quillmoor";
    std::uint64_t max_file_bytes = 1'000'000;
    std::size_t kept_files = 2;
};

// One log line (with its newline) as the file holds it.
std::string format_log_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                            std::string_view target, std::string_view message);

// Whether a record of `target` at `level` is written to the file: from Info up, except the FLAC encoder's
// (from Warn up) and the self-updater's (none), also those of their parts ("recorder_core::update::...").
bool file_log_accepts(std::string_view target, spdlog::level::level_enum level);

// Thread-safe (spdlog's base sink holds its mutex around every write).
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Creates the folder (0700) and opens or continues the log file (0600).
    static std::expected<std::shared_ptr<RotatingFileSink>, std::string> open(FileLogConfig config);
    ~RotatingFileSink() override;

    std::filesystem::path file_path() const { return config_.folder / (config_.product_name + ".log"); }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

  private:
    RotatingFileSink(FileLogConfig config, int fd, std::uint64_t size);
    void rotate(std::chrono::system_clock::time_point now);
    void remove_surplus_rotated_files();

    FileLogConfig config_;
    int fd_;
    std::uint64_t size_;
};

// Opens the log file and adds it to the program's loggers (the set-up's first step).
std::expected<std::shared_ptr<RotatingFileSink>, std::string> start_file_log(FileLogConfig config);

}  // namespace quillmoor_lib::shell
