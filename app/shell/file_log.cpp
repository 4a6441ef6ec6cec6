/*
 * Writes the program's log records to a private, size-rotated file. `open` makes the folder, opens
 * the file for appending and notes its current size; `start_file_log` then adds the sink to the
 * logging. Each record passes the filter `file_log_accepts` and is formatted by `format_log_line`.
 * When a record would push a non-empty file past the limit, `rotate` runs first: it moves the file
 * aside under a time-stamped name, opens a fresh one and removes the oldest rotated files beyond
 * the kept count.
 */
#include "shell/file_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/base/utf8.hpp"
#include "recorder_core/platform/file_io.hpp"

namespace quillmoor_lib::shell {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        // Critical and error both print as ERROR; trace and any other level fall through to TRACE.
        case spdlog::level::critical:
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::warn:
            return "WARN";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::debug:
            return "DEBUG";
        default:
            return "TRACE";
    }
}

std::tm local_time(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // localtime_r fills the caller's struct, so records logged from several threads never share
    // the static result that localtime uses.
    localtime_r(&seconds, &local);
    return local;
}

bool target_is(std::string_view target, std::string_view component) {
    // Matches the component itself or a child after "::": for component "x", the targets "x" and
    // "x::y" match but "xy" does not.
    return target == component ||
           (target.starts_with(component) && target.substr(component.size()).starts_with("::"));
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                            std::string_view target, std::string_view message) {
    const std::tm t = local_time(time);
    // Messages carry texts from outside (paths, names, server answers); the file holds valid UTF-8 only.
    const std::string valid = recorder_core::base::utf8::is_valid(message)
                                  ? std::string(message)
                                  : recorder_core::base::utf8::lossy(message);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; each field is zero-padded to
    // a fixed width.
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, level_name(level), target, valid);
}

bool file_log_accepts(std::string_view target, spdlog::level::level_enum level) {
    if (level == spdlog::level::off) {
        return false;
    }
    // The self-updater's records never reach the file, at any level.
    if (target_is(target, recorder_core::base::log_targets::self_updater)) {
        return false;
    }
    if (target_is(target, recorder_core::base::log_targets::flac_encoder)) {
        // Encoder records pass only at warn and above; every other target passes from info up.
        return level >= spdlog::level::warn;
    }
    return level >= spdlog::level::info;
}

std::expected<std::shared_ptr<RotatingFileSink>, std::string> RotatingFileSink::open(FileLogConfig config) {
    // Every folder made on the way is private too, not only "logs".
    if (auto made = recorder_core::platform::make_private_folder(config.folder); !made) {
        return std::unexpected(fmt::format("could not create the log folder {}: {}", config.folder.string(),
                                           made.error().display()));
    }
    const auto path = config.folder / (config.product_name + ".log");
    // O_NOFOLLOW refuses a link at the log path, O_APPEND keeps each write at the end, and 0600
    // applies only when the file is created. fstat supplies the existing size, so rotation also
    // counts the bytes already in the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        auto text = fmt::format("could not open the log file {}: {}", path.string(), std::strerror(errno));
        // The error text is formatted before close, so close cannot change the errno it reports; a
        // descriptor opened before a failed fstat is closed here.
        if (fd >= 0) {
            close(fd);
        }
        return std::unexpected(std::move(text));
    }
    return std::shared_ptr<RotatingFileSink>(
        new RotatingFileSink(std::move(config), fd, static_cast<std::uint64_t>(info.st_size)));
}

RotatingFileSink::RotatingFileSink(FileLogConfig config, int fd, std::uint64_t size)
    : config_(std::move(config)), fd_(fd), size_(size) {}

RotatingFileSink::~RotatingFileSink() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (!file_log_accepts(target, msg.level)) {
        return;
    }
    const std::string line = format_log_line(msg.time, msg.level, target,
                                             std::string_view(msg.payload.data(), msg.payload.size()));
    // The `size_ > 0` test lets a line longer than the limit go into an empty file instead of
    // rotating on every record. Example: limit 1000, size 990 and a 20-byte line rotate first;
    // size 0 and a 2000-byte line are written without rotating.
    if (size_ > 0 && size_ + line.size() > config_.max_file_bytes) {
        rotate(msg.time);
    }
    if (fd_ < 0) {
        return;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    // The size grows only after a complete write, so a failed write does not advance the count
    // toward rotation.
    if (recorder_core::platform::write_all(fd_, {bytes, line.size()})) {
        size_ += line.size();
    }
}

void RotatingFileSink::rotate(std::chrono::system_clock::time_point now) {
    const std::tm t = local_time(now);
    // Microseconds keep the names distinct and in time order, however fast the files fill.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1'000'000;
    const auto aside = config_.folder / fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}-{:06}.log",
                                                    config_.product_name, t.tm_year + 1900, t.tm_mon + 1,
                                                    t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, micros);
    // If moving aside fails the file just grows on: losing records would be worse than a large file.
    if (std::rename(file_path().c_str(), aside.c_str()) != 0) {
        // With the rename failed the size stays over the limit, so every later record tries to
        // rotate again.
        return;
    }
    const int fd = ::open(file_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    // If the reopen fails, the old descriptor stays open on the renamed file and `size_` is
    // unchanged, so the next record tries again.
    if (fd >= 0) {
        close(fd_);
        fd_ = fd;
        size_ = 0;
    }
    remove_surplus_rotated_files();
}

void RotatingFileSink::remove_surplus_rotated_files() {
    // The underscore keeps the active "<product>.log" out of the list; only rotated names carry
    // it.
    const std::string prefix = config_.product_name + "_";
    std::vector<std::filesystem::path> rotated;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(config_.folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".log")) {
            rotated.push_back(entry.path());
        }
    }
    // The time stamp in the name sorts oldest first.
    std::sort(rotated.begin(), rotated.end());
    // Written as `i + kept < size`, so the unsigned subtraction cannot wrap when there are fewer
    // files than kept. Example: 7 files with 5 kept removes indices 0 and 1.
    for (std::size_t i = 0; i + config_.kept_files < rotated.size(); ++i) {
        // The error_code overload ignores failures; a file that cannot be removed simply stays.
        std::filesystem::remove(rotated[i], error);
    }
}

std::expected<std::shared_ptr<RotatingFileSink>, std::string> start_file_log(FileLogConfig config) {
    auto sink = RotatingFileSink::open(std::move(config));
    if (sink) {
        // The sink is added only when it opened; otherwise the caller gets the error text, and
        // nothing is added to the logging.
        recorder_core::base::logging::add_sink(*sink);
    }
    return sink;
}

}  // namespace quillmoor_lib::shell
