#include "recorder_audio/platform/pulse/proc_processes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace recorder_audio::platform::pulse {
namespace {

std::optional<std::string> read_small_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[1024];
    ssize_t size = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (size <= 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(size));
}

struct Stat {
    std::string comm;
    std::uint32_t parent_pid = 0;
    std::uint64_t start_time = 0;
};

// The command name sits in parentheses and may itself hold ") ", so the fields are counted from the last ")":
// the state is field 3, the parent id field 4, the start time field 22.
std::optional<Stat> read_stat(std::uint32_t pid) {
    auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) {
        return std::nullopt;
    }
    auto open = text->find('(');
    auto close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    Stat stat;
    stat.comm = text->substr(open + 1, close - open - 1);
    std::string_view rest(*text);
    rest.remove_prefix(close + 1);
    int field = 2;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        auto end = rest.find(' ');
        std::string_view value = rest.substr(0, end);
        ++field;
        if (field == 4) {
            std::from_chars(value.data(), value.data() + value.size(), stat.parent_pid);
        } else if (field == 22) {
            auto parsed = std::from_chars(value.data(), value.data() + value.size(), stat.start_time);
            if (parsed.ec != std::errc()) {
                return std::nullopt;
            }
            return stat;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

std::string file_name_of(const std::string& path) {
    auto cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::optional<std::string> proc_image_path(std::uint32_t pid) {
    char buffer[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t size = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof buffer) {
        return std::nullopt;
    }
    std::string path(buffer, static_cast<std::size_t>(size));
    // A running program whose file was replaced or removed is still that program.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

std::optional<std::uint64_t> proc_start_time(std::uint32_t pid) {
    auto stat = read_stat(pid);
    return stat ? std::optional(stat->start_time) : std::nullopt;
}

platform::Result<platform::ProcessSnapshot> proc_snapshot() {
    if (::access("/proc/self/stat", R_OK) != 0) {
        return std::unexpected(
            platform::PlatformError{-errno, std::string("cannot read /proc: ") + std::strerror(errno)});
    }
    return platform::ProcessSnapshot([](std::uint32_t pid) -> std::optional<platform::ProcessEntry> {
        auto stat = read_stat(pid);
        if (!stat) {
            return std::nullopt;  // no such process, or it exited meanwhile
        }
        // Kernel threads and processes we may not inspect have no readable executable link; their command
        // name is the best the kernel offers.
        auto path = proc_image_path(pid);
        return platform::ProcessEntry{stat->parent_pid, path ? file_name_of(*path) : stat->comm};
    });
}

}  // namespace recorder_audio::platform::pulse
