#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

namespace quillmoor_lib::shell {
namespace {

// How long a start waits before it asks a starting or busy instance again.
constexpr auto retry_pause = std::chrono::milliseconds(50);

std::string system_error(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == getuid();
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) {
        return std::unexpected(fmt::format("the socket path {} is too long", path.string()));
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

std::expected<int, std::string> listen_on(const std::filesystem::path& path) {
    auto address = socket_address(path);
    if (!address) {
        return std::unexpected(address.error());
    }
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return std::unexpected(system_error("could not create a socket for", path));
    }
    // We hold the lock of this socket's data folder, so a socket file left here belongs to an instance that
    // has ended.
    unlink(path.c_str());
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        listen(fd.get(), 8) != 0) {
        return std::unexpected(system_error("could not listen on", path));
    }
    return fd.release();
}

// Instances of different data folders may share a runtime folder: each listens on a name of its own folder
// (FNV-1a of its path), so that one never removes the other's socket.
std::string socket_name(const std::filesystem::path& lock_folder) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : lock_folder.native()) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return fmt::format("instance-{:016x}.sock", hash);
}

// What the holder of the lock wrote into it: its process id and where it listens.
struct Holder {
    std::string pid = "unknown";
    std::filesystem::path socket;
};

bool write_holder(int lock_fd, const std::filesystem::path& socket) {
    const std::string text = fmt::format("{}\n{}\n", getpid(), socket.string());
    return ftruncate(lock_fd, 0) == 0 &&
           pwrite(lock_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

Holder read_holder(int lock_fd) {
    char buffer[4096];
    const ssize_t length = pread(lock_fd, buffer, sizeof buffer, 0);
    Holder holder;
    if (length <= 0) {
        return holder;
    }
    const std::string_view text(buffer, static_cast<std::size_t>(length));
    const auto first_end = text.find('\n');
    const auto second_end = first_end == std::string_view::npos ? first_end : text.find('\n', first_end + 1);
    if (second_end == std::string_view::npos) {
        return holder;  // being written, or written by someone else
    }
    holder.pid = std::string(text.substr(0, first_end));
    holder.socket = std::string(text.substr(first_end + 1, second_end - first_end - 1));
    return holder;
}

enum class WakeResult { Woken, NotListening, NoAnswer, Refused };

// Waits a little before the next try, never past `deadline`.
void pause_until(std::chrono::steady_clock::time_point deadline) {
    std::this_thread::sleep_until(std::min(deadline, std::chrono::steady_clock::now() + retry_pause));
}

// Connects and waits, until `deadline`, for the running instance to answer (it closes the connection once it
// has handled the request). Nothing here blocks past the deadline: the connection is made without waiting,
// and an instance whose queue is full (it hangs, and the requests of earlier starts fill the queue because
// it never takes them) is asked again until the deadline, as one that takes the request but never answers.
WakeResult wake(const std::filesystem::path& path, std::chrono::steady_clock::time_point deadline) {
    auto address = socket_address(path);
    if (path.empty() || !address) {
        return WakeResult::NotListening;
    }
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return WakeResult::NotListening;
    }
    while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno != EAGAIN) {
            return WakeResult::NotListening;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return WakeResult::NoAnswer;
        }
        pause_until(deadline);
    }
    if (!peer_is_this_user(fd.get())) {
        return WakeResult::Refused;
    }
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd.get(), POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled > 0) {
            return WakeResult::Woken;
        }
        if (polled == 0 || errno != EINTR) {
            return WakeResult::NoAnswer;
        }
    }
}

}  // namespace

InstanceLock::~InstanceLock() {
    if (listen_fd_ >= 0) {
        close(listen_fd_);
    }
    if (lock_fd_ >= 0) {
        close(lock_fd_);
    }
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)), listen_fd_(std::exchange(other.listen_fd_, -1)) {}

int InstanceLock::accept_wake_requests() {
    int requests = 0;
    while (true) {
        Fd connection(accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0) {
            if (errno == EINTR) {
                continue;
            }
            return requests;
        }
        // Closing the connection is the answer the second start waits for.
        if (peer_is_this_user(connection.get())) {
            ++requests;
        }
    }
}

std::expected<std::variant<InstanceLock, WokeRunningInstance>, std::string> acquire_single_instance(
    const InstancePlaces& places, std::chrono::milliseconds patience) {
    const auto lock_path = places.lock_folder / "instance.lock";
    const auto socket_path = places.socket_folder / socket_name(places.lock_folder);
    Fd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        return std::unexpected(system_error("could not open", lock_path));
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listening = listen_on(socket_path);
            if (!listening) {
                return std::unexpected(listening.error());
            }
            Fd listener(*listening);
            if (!write_holder(lock.get(), socket_path)) {
                return std::unexpected(system_error("could not write", lock_path));
            }
            return InstanceLock(lock.release(), listener.release());
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return std::unexpected(system_error("could not lock", lock_path));
        }
        const Holder holder = read_holder(lock.get());
        const auto not_answering = [&] {
            return fmt::format("another instance (process {}) holds {} but does not answer", holder.pid,
                               lock_path.string());
        };
        switch (wake(holder.socket, deadline)) {
            case WakeResult::Woken:
                return WokeRunningInstance{};
            case WakeResult::Refused:
                return std::unexpected(fmt::format("{} is held by another user", holder.socket.string()));
            case WakeResult::NoAnswer:
                return std::unexpected(not_answering());
            case WakeResult::NotListening:
                break;
        }
        // The holder is starting (it listens right after taking the lock) or ending (the lock frees soon).
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(not_answering());
        }
        pause_until(deadline);
    }
}

}  // namespace quillmoor_lib::shell
