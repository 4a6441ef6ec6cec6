/*
 * Carries out the wake protocol over Unix stream sockets. probe_socket connects once without
 * waiting and sorts what it finds at a path. listen_in uses it to bind the first usable name,
 * live_listener uses it to find a listener of this user, and wake asks the holder and waits for
 * the connection to close. Only the socket files in the runtime folder are shared, and probes
 * remove the ones that ended processes left.
 */
#include "shell/instance/wake_socket.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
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

using recorder_core::platform::FileDescriptor;

// How long a start waits before it asks a starting or busy instance again.
constexpr auto retry_pause = std::chrono::milliseconds(50);
// How many names of its own process the instance tries beside its socket's own name when that is taken.
constexpr int own_socket_names = 8;

// The path and its terminating NUL must fit in sun_path, so its length must be below that array's
// size; the copy takes size + 1 bytes to bring the NUL along.
std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) {
        return std::unexpected(fmt::format("the socket path {} is too long", path.string()));
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// Also false when the credentials cannot be read, so an unknown peer never counts as a request.
bool peer_is_this_user(int fd) {
    const auto peer = peer_of(fd);
    return peer && peer->uid == getuid();
}

// Listens on `path`, where nothing is.
std::expected<SocketListener, std::string> listen_at(const std::filesystem::path& path) {
    auto address = socket_address(path);
    if (!address) {
        return std::unexpected(address.error());
    }
    // Non-blocking, so accept4 in accept_wake_requests returns at once when no request waits.
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return std::unexpected(system_error("could not create a socket for", path));
    }
    // bind fails while any file holds the path, which is why callers remove a socket that an ended
    // process left before coming here.
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        listen(fd.get(), 8) != 0) {
        return std::unexpected(system_error("could not listen on", path));
    }
    auto file = identity_of(path);
    if (!file) {
        return std::unexpected(system_error("could not inspect", path));
    }
    return SocketListener{std::move(fd), path, *file};
}

// The folder's own socket name first, then names of this process.
std::filesystem::path socket_path(const std::filesystem::path& folder, const std::string& stem, int number) {
    // With stem "instance-0123456789abcdef", number 0 gives "instance-0123456789abcdef.sock", and
    // number 3 in process 4242 gives "instance-0123456789abcdef-4242-3.sock".
    return folder / (number == 0 ? fmt::format("{}.sock", stem)
                                 : fmt::format("{}-{}-{}.sock", stem, getpid(), number));
}

}  // namespace

void pause_until(std::chrono::steady_clock::time_point deadline) {
    // With the deadline 20 ms away it sleeps 20 ms; with it 2 s away it sleeps 50 ms, and the
    // caller tries again.
    std::this_thread::sleep_until(std::min(deadline, std::chrono::steady_clock::now() + retry_pause));
}

std::optional<ucred> peer_of(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return credentials;
}

SocketProbe probe_socket(const std::filesystem::path& path) {
    struct stat info {};
    // lstat judges a symbolic link as itself and never follows it; only a missing path is Free,
    // and any other failure leaves the name alone.
    if (lstat(path.c_str(), &info) != 0) {
        return {errno == ENOENT ? SocketState::Free : SocketState::InTheWay};
    }
    const auto address = socket_address(path);
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!S_ISSOCK(info.st_mode) || !address || fd.get() < 0) {
        return {SocketState::InTheWay};
    }
    // A successful connect lands in the listener's queue, which the listener counts as a wake
    // request; the descriptor closes on return.
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
        const auto peer = peer_of(fd.get());
        if (!peer || peer->uid != getuid()) {
            return {SocketState::InTheWay};
        }
        return {SocketState::Listening, peer->pid};
    }
    // A socket file that refuses has nobody listening: its process has ended.
    if (errno == ECONNREFUSED) {
        return {SocketState::LeftByEndedProcess};
    }
    // EAGAIN is a full queue, so someone listens but cannot be named, and listener stays 0.
    return {errno == EAGAIN ? SocketState::Listening : SocketState::InTheWay};
}

std::string socket_stem(const std::filesystem::path& lock_folder) {
    // Each byte is xored in and the result multiplied, so one path always gives the same 16 hex
    // digits and every start of a data folder looks for the same names.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : lock_folder.native()) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return fmt::format("instance-{:016x}", hash);
}

std::expected<SocketListener, std::string> listen_in(const std::filesystem::path& folder,
                                                     const std::string& stem) {
    // Tries numbers 0 to own_socket_names, nine names in all, passing over any that is Listening
    // or InTheWay.
    for (int number = 0; number <= own_socket_names; ++number) {
        const auto path = socket_path(folder, stem, number);
        const SocketState state = probe_socket(path).state;
        if (state == SocketState::LeftByEndedProcess) {
            unlink(path.c_str());
        }
        if (state == SocketState::Free || state == SocketState::LeftByEndedProcess) {
            return listen_at(path);
        }
    }
    return std::unexpected(
        fmt::format("every name of a socket {}*.sock in {} is taken", stem, folder.string()));
}

std::optional<pid_t> live_listener(const std::filesystem::path& folder, const std::string& stem) {
    std::error_code error;
    // A folder that cannot be read, or an error partway through, ends the search with nullopt.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (!name.starts_with(stem) || !name.ends_with(".sock")) {
            continue;
        }
        // This probe is itself a wake request to a live listener; a full queue gives Listening
        // with listener 0.
        const SocketProbe probe = probe_socket(entry->path());
        if (probe.state == SocketState::LeftByEndedProcess) {
            unlink(entry->path().c_str());
        } else if (probe.state == SocketState::Listening) {
            return probe.listener;
        }
    }
    return std::nullopt;
}

int accept_wake_requests(int listen_fd) {
    int requests = 0;
    while (true) {
        // Once the queue is empty, the non-blocking accept4 fails with EAGAIN and the count is
        // returned; EINTR just tries again.
        FileDescriptor connection(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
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

Wake wake(pid_t holder, const std::filesystem::path& socket, std::chrono::steady_clock::time_point deadline) {
    auto address = socket_address(socket);
    if (holder <= 0 || socket.empty() || !address) {
        return {WakeResult::NotListening};
    }
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return {WakeResult::NotListening};
    }
    while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == ENOENT) {
            return {WakeResult::Missing};
        }
        // A full queue is retried until the deadline; any other error, such as a refusal, ends the
        // asking.
        if (errno != EAGAIN) {
            return {WakeResult::NotListening};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return {WakeResult::NoAnswer};
        }
        pause_until(deadline);
    }
    const auto peer = peer_of(fd.get());
    if (!peer || peer->uid != getuid()) {
        return {WakeResult::OtherUser};
    }
    // Only the process that the lock file names may answer; another listener of this user is
    // reported with its number.
    if (peer->pid != holder) {
        return {WakeResult::NotTheHolder, peer->pid};
    }
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd.get(), POLLIN, 0};
        // The peer's close makes the socket readable at end of file, and that is the answer. The
        // time left is clamped at 0, so a passed deadline polls once without waiting, and a signal
        // recomputes the time left and polls again.
        const int polled = poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled > 0) {
            return {WakeResult::Woken};
        }
        if (polled == 0 || errno != EINTR) {
            return {WakeResult::NoAnswer};
        }
    }
}

}  // namespace quillmoor_lib::shell
