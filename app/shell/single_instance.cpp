#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace quillmoor_lib::shell {
namespace {

using recorder_core::platform::FileDescriptor;

// How long a start waits before it asks a starting or busy instance again.
constexpr auto retry_pause = std::chrono::milliseconds(50);

std::string system_error(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == getuid();
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

FileIdentity identity_of(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? FileIdentity{info.st_dev, info.st_ino} : FileIdentity{};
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

struct Listener {
    FileDescriptor fd;
    FileIdentity file;
};

std::expected<Listener, std::string> listen_on(const std::filesystem::path& path) {
    auto address = socket_address(path);
    if (!address) {
        return std::unexpected(address.error());
    }
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
    auto file = identity_of(path);
    if (!file) {
        return std::unexpected(system_error("could not inspect", path));
    }
    return Listener{std::move(fd), *file};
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

// Takes an exclusive flock without waiting: true when taken, false when another holds it.
std::expected<bool, std::string> try_lock(int fd, const std::filesystem::path& path) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            return std::unexpected(system_error("could not lock", path));
        }
    }
    return true;
}

// The lock file, opened (made when missing) and locked when no one else holds it.
struct LockFile {
    FileDescriptor fd;
    bool taken = false;
};

std::expected<LockFile, std::string> take_lock_file(const std::filesystem::path& path) {
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        return std::unexpected(system_error("could not open", path));
    }
    auto taken = try_lock(fd.get(), path);
    if (!taken) {
        return std::unexpected(taken.error());
    }
    return LockFile{std::move(fd), *taken};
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

// Missing: no socket where the holder said it listens (it is starting, or the socket was removed).
enum class WakeResult { Woken, Missing, NotListening, NoAnswer, Refused };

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
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return WakeResult::NotListening;
    }
    while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == ENOENT) {
            return WakeResult::Missing;
        }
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

InstanceLock::InstanceLock(FileDescriptor folder_lock, FileDescriptor file_lock,
                           std::filesystem::path lock_path, FileDescriptor listener,
                           std::filesystem::path socket_path, FileIdentity socket_file)
    : folder_lock_(std::move(folder_lock)),
      file_lock_(std::move(file_lock)),
      lock_path_(std::move(lock_path)),
      listener_(std::move(listener)),
      socket_path_(std::move(socket_path)),
      socket_file_(socket_file) {}

int InstanceLock::accept_wake_requests() {
    int requests = 0;
    while (true) {
        FileDescriptor connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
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

std::expected<void, std::string> InstanceLock::restore(const SocketFolder& socket_folder) {
    const bool socket_gone = identity_of(socket_path_) != socket_file_;
    const bool lock_file_gone = identity_of(lock_path_) != identity_of(file_lock_.get());
    if (!socket_gone && !lock_file_gone) {
        return {};
    }
    auto listening = socket_gone ? listen_again(socket_folder) : std::expected<void, std::string>{};
    auto locked = lock_file_gone ? lock_file_again() : std::expected<void, std::string>{};
    if (!write_holder(file_lock_.get(), socket_path_)) {
        return std::unexpected(system_error("could not write", lock_path_));
    }
    return !listening ? listening : locked;
}

std::expected<void, std::string> InstanceLock::listen_again(const SocketFolder& socket_folder) {
    auto folder = socket_folder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const auto path = *folder / socket_path_.filename();
    auto listener = listen_on(path);
    if (!listener) {
        return std::unexpected(listener.error());
    }
    // Onto the number the event loop watches; the old socket, which no start can reach, closes.
    if (dup3(listener->fd.get(), listener_.get(), O_CLOEXEC) < 0) {
        return std::unexpected(system_error("could not listen on", path));
    }
    socket_path_ = path;
    socket_file_ = listener->file;
    return {};
}

std::expected<void, std::string> InstanceLock::lock_file_again() {
    auto lock = take_lock_file(lock_path_);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    // A start looking for this instance may hold the new file for a moment (it lets go of it, since the data
    // folder's lock is ours); the next look takes it.
    if (lock->taken) {
        file_lock_ = std::move(lock->fd);
    }
    return {};
}

std::expected<std::variant<InstanceLock, WokeRunningInstance>, std::string> acquire_single_instance(
    const InstancePlaces& places, std::chrono::milliseconds patience) {
    const auto lock_path = places.lock_folder / "instance.lock";
    const auto socket_path = places.socket_folder / socket_name(places.lock_folder);
    FileDescriptor folder_lock(open(places.lock_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_lock.get() < 0) {
        return std::unexpected(system_error("could not open", places.lock_folder));
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        // Why this start may not run yet; the answer once the patience has run out.
        std::string refusal;
        {
            auto file_lock = take_lock_file(lock_path);
            if (!file_lock) {
                return std::unexpected(file_lock.error());
            }
            if (file_lock->taken) {
                auto folder_taken = try_lock(folder_lock.get(), places.lock_folder);
                if (!folder_taken) {
                    return std::unexpected(folder_taken.error());
                }
                if (*folder_taken) {
                    auto listener = listen_on(socket_path);
                    if (!listener) {
                        return std::unexpected(listener.error());
                    }
                    if (!write_holder(file_lock->fd.get(), socket_path)) {
                        return std::unexpected(system_error("could not write", lock_path));
                    }
                    return InstanceLock(std::move(folder_lock), std::move(file_lock->fd), lock_path,
                                        std::move(listener->fd), socket_path, listener->file);
                }
                // The running instance's lock file was removed, and this start made a new one. It lets go of
                // it (at the end of this block) for the instance to take it again and say where it listens.
                refusal =
                    fmt::format("another instance holds {} but does not answer: its lock file {} was removed",
                                places.lock_folder.string(), lock_path.string());
            } else {
                const Holder holder = read_holder(file_lock->fd.get());
                const auto not_answering = [&] {
                    return fmt::format("another instance (process {}) holds {} but does not answer",
                                       holder.pid, lock_path.string());
                };
                switch (wake(holder.socket, deadline)) {
                    case WakeResult::Woken:
                        return WokeRunningInstance{};
                    case WakeResult::Refused:
                        return std::unexpected(
                            fmt::format("{} is held by another user", holder.socket.string()));
                    case WakeResult::NoAnswer:
                        return std::unexpected(not_answering());
                    case WakeResult::Missing:
                        // Starting, or its socket was removed and it has not listened again yet.
                        refusal =
                            fmt::format("another instance (process {}) holds {} but its socket {} is missing",
                                        holder.pid, lock_path.string(), holder.socket.string());
                        break;
                    case WakeResult::NotListening:
                        refusal = not_answering();
                        break;
                }
            }
        }
        // The holder is starting (it listens right after taking the lock), makes a removed file again, or is
        // ending (the lock frees soon).
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(refusal);
        }
        pause_until(deadline);
    }
}

}  // namespace quillmoor_lib::shell
