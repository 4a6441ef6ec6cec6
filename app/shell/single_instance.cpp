#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace quillmoor_lib::shell {
namespace {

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
    // We hold the lock, so a socket file left here belongs to an instance that has ended.
    unlink(path.c_str());
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        listen(fd.get(), 8) != 0) {
        return std::unexpected(system_error("could not listen on", path));
    }
    return fd.release();
}

enum class WakeResult { Woken, NotListening, Refused };

// Connects and waits until the running instance has handled the request (it closes the connection).
WakeResult wake(const std::filesystem::path& path) {
    auto address = socket_address(path);
    if (!address) {
        return WakeResult::NotListening;
    }
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 ||
        connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return WakeResult::NotListening;
    }
    if (!peer_is_this_user(fd.get())) {
        return WakeResult::Refused;
    }
    pollfd ready{fd.get(), POLLIN, 0};
    poll(&ready, 1, 5000);
    return WakeResult::Woken;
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
        if (peer_is_this_user(connection.get())) {
            ++requests;
        }
    }
}

std::expected<std::variant<InstanceLock, WokeRunningInstance>, std::string> acquire_single_instance(
    const std::filesystem::path& folder, std::chrono::milliseconds patience) {
    const auto lock_path = folder / "instance.lock";
    const auto socket_path = folder / "instance.sock";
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
            return InstanceLock(lock.release(), *listening);
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return std::unexpected(system_error("could not lock", lock_path));
        }
        switch (wake(socket_path)) {
            case WakeResult::Woken:
                return WokeRunningInstance{};
            case WakeResult::Refused:
                return std::unexpected(fmt::format("{} is held by another user", socket_path.string()));
            case WakeResult::NotListening:
                break;
        }
        // The holder is starting (it listens right after taking the lock) or ending (the lock frees soon).
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(
                fmt::format("another instance holds {} but does not answer", lock_path.string()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace quillmoor_lib::shell
