#include "recorder_core/audio/track_repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "recorder_core/audio/track_writer.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/platform/file_io.hpp"

namespace recorder_core::audio {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::unexpected<IoError> system_error() {
    return std::unexpected(IoError::from_errno(errno));
}

std::unexpected<IoError> invalid_data(const char* text) {
    return std::unexpected(IoError{IoErrorKind::InvalidData, text});
}

}  // namespace

std::expected<std::chrono::nanoseconds, IoError> repair_track_wav(const std::filesystem::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (file.get() < 0) {
        return system_error();
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return system_error();
    }
    const auto length = static_cast<std::uint64_t>(status.st_size);
    if (length < audio::wav_header_size) {
        return invalid_data("wav file shorter than the canonical 44-byte header");
    }
    std::uint8_t header[audio::wav_header_size];
    std::size_t got = 0;
    while (got < sizeof header) {
        const ssize_t read = ::pread(file.get(), header + got, sizeof header - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return system_error();
        }
        if (read == 0) {
            return std::unexpected(IoError{IoErrorKind::InvalidData, "failed to fill whole buffer"});
        }
        got += static_cast<std::size_t>(read);
    }
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return invalid_data("not a RIFF/WAVE file");
    }
    // A crash can cut a sample in half; its first byte is dropped.
    std::uint64_t data_bytes = length - audio::wav_header_size;
    if (length % 2 != 0) {
        if (::ftruncate(file.get(), static_cast<off_t>(length - 1)) != 0) {
            return system_error();
        }
        data_bytes -= 1;
    }
    const auto repaired = audio::track_wav_header(data_bytes);
    if (::lseek(file.get(), 0, SEEK_SET) < 0) {
        return system_error();
    }
    if (auto written = write_all(file.get(), repaired); !written) {
        return std::unexpected(written.error());
    }
    return samples_to_duration(data_bytes / 2);
}

std::chrono::nanoseconds repair_call_track(std::int64_t call_id, const std::filesystem::path& path) {
    auto repaired = repair_track_wav(path);
    if (!repaired) {
        logging::get("recorder_core::pipeline")
            ->warn("call {}: could not repair {}: {}", call_id, path.string(), repaired.error().text);
        return std::chrono::nanoseconds(0);
    }
    return *repaired;
}

}  // namespace recorder_core::audio
