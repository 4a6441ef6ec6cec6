#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace quillmoor_lib::shell {
namespace {

using recorder_core::platform::FileDescriptor;

// How long a start waits before it asks a starting or busy instance again.
constexpr auto retry_pause = std::chrono::milliseconds(50);
// How many names of its own process the instance tries beside its socket's own name when that is taken.
constexpr int own_socket_names = 8;

std::string system_error(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

std::string process_text(pid_t pid) {
    return pid > 0 ? fmt::format("process {}", pid) : std::string("process unknown");
}

std::optional<ucred> peer_of(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return credentials;
}

bool peer_is_this_user(int fd) {
    const auto peer = peer_of(fd);
    return peer && peer->uid == getuid();
}

// The entry itself (`follow` false) or what it leads to.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path, bool follow = false) {
    struct stat info {};
    if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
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

// What is found at a socket's path.
enum class SocketState { Free, LeftByEndedProcess, Listening, InTheWay };

struct SocketProbe {
    SocketState state;
    pid_t listener = 0;  // the process of this user that took the connection (0: its queue is full)
};

// Connects once, without waiting: a process that listens there takes it as a request to show its window.
// Another user's listener, a folder or a file is in the way, never to be removed.
SocketProbe probe_socket(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return {errno == ENOENT ? SocketState::Free : SocketState::InTheWay};
    }
    const auto address = socket_address(path);
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!S_ISSOCK(info.st_mode) || !address || fd.get() < 0) {
        return {SocketState::InTheWay};
    }
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
        const auto peer = peer_of(fd.get());
        if (!peer || peer->uid != getuid()) {
            return {SocketState::InTheWay};
        }
        return {SocketState::Listening, peer->pid};
    }
    if (errno == ECONNREFUSED) {
        return {SocketState::LeftByEndedProcess};
    }
    return {errno == EAGAIN ? SocketState::Listening : SocketState::InTheWay};
}

struct Listener {
    FileDescriptor fd;
    std::filesystem::path path;
    FileIdentity file;
};

// Listens on `path`, where nothing is.
std::expected<Listener, std::string> listen_at(const std::filesystem::path& path) {
    auto address = socket_address(path);
    if (!address) {
        return std::unexpected(address.error());
    }
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return std::unexpected(system_error("could not create a socket for", path));
    }
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        listen(fd.get(), 8) != 0) {
        return std::unexpected(system_error("could not listen on", path));
    }
    auto file = identity_of(path);
    if (!file) {
        return std::unexpected(system_error("could not inspect", path));
    }
    return Listener{std::move(fd), path, *file};
}

// Instances of different data folders may share a runtime folder: the sockets of a data folder's instance
// begin with a name of its own folder (FNV-1a of its path), so that one never meets the other's sockets.
std::string socket_stem(const std::filesystem::path& lock_folder) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : lock_folder.native()) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return fmt::format("instance-{:016x}", hash);
}

// The folder's own socket name first, then names of this process.
std::filesystem::path socket_path(const std::filesystem::path& folder, const std::string& stem, int number) {
    return folder / (number == 0 ? fmt::format("{}.sock", stem)
                                 : fmt::format("{}-{}-{}.sock", stem, getpid(), number));
}

// Listens on the first of the data folder's socket names where nothing is, or only a socket that an ended
// process left (removed here: only the holder of the data folder's lock listens).
std::expected<Listener, std::string> listen_in(const std::filesystem::path& folder, const std::string& stem) {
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

// A process of this user that listens on one of the data folder's sockets in `folder`; the sockets that ended
// processes left there are removed. Asked by the start that took the data folder's lock, so the listener
// holds no lock of this folder: it is an instance whose data folder was moved away or removed, or another
// program.
std::optional<pid_t> live_listener(const std::filesystem::path& folder, const std::string& stem) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (!name.starts_with(stem) || !name.ends_with(".sock")) {
            continue;
        }
        const SocketProbe probe = probe_socket(entry->path());
        if (probe.state == SocketState::LeftByEndedProcess) {
            unlink(entry->path().c_str());
        } else if (probe.state == SocketState::Listening) {
            return probe.listener;
        }
    }
    return std::nullopt;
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

// The process holding a flock on the file of `fd`, as the kernel's list of locks says, when it does.
std::optional<pid_t> flock_holder(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    const std::string file =
        fmt::format("{:02x}:{:02x}:{}", major(info.st_dev), minor(info.st_dev), info.st_ino);
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" before its kind.
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, where;
        pid_t pid = 0;
        if (fields >> number >> kind >> advisory >> mode >> pid >> where && kind == "FLOCK" &&
            where == file) {
            return pid;
        }
    }
    return std::nullopt;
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

// What the holder of the lock writes into it: its process id and where it listens.
struct Holder {
    pid_t pid = 0;  // 0: unknown
    std::filesystem::path socket;
};

std::string holder_text(const std::filesystem::path& socket) {
    return fmt::format("{}\n{}\n", getpid(), socket.string());
}

std::string read_text(int fd) {
    char buffer[4096];
    const ssize_t length = pread(fd, buffer, sizeof buffer, 0);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

bool write_holder(int lock_fd, const std::filesystem::path& socket) {
    const std::string text = holder_text(socket);
    return ftruncate(lock_fd, 0) == 0 &&
           pwrite(lock_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

Holder read_holder(int lock_fd) {
    const std::string text = read_text(lock_fd);
    const auto first_end = text.find('\n');
    const auto second_end = first_end == std::string::npos ? first_end : text.find('\n', first_end + 1);
    Holder holder;
    if (second_end == std::string::npos) {
        return holder;  // emptied, being written, or written by someone else
    }
    pid_t pid = 0;
    if (std::from_chars(text.data(), text.data() + first_end, pid).ptr == text.data() + first_end) {
        holder.pid = pid;
    }
    holder.socket = text.substr(first_end + 1, second_end - first_end - 1);
    return holder;
}

// Missing: no socket where the holder said it listens (it is starting, or the socket was removed).
// NotTheHolder: a process of this user listens there, but not the one that holds the lock.
enum class WakeResult { Woken, Missing, NotListening, NoAnswer, OtherUser, NotTheHolder };

struct Wake {
    WakeResult result;
    pid_t listener = 0;
};

// Waits a little before the next try, never past `deadline`.
void pause_until(std::chrono::steady_clock::time_point deadline) {
    std::this_thread::sleep_until(std::min(deadline, std::chrono::steady_clock::now() + retry_pause));
}

// Connects and waits, until `deadline`, for the holder to answer (it closes the connection once it has
// handled the request). Nothing here blocks past the deadline: the connection is made without waiting, and
// an instance whose queue is full (it hangs, and the requests of earlier starts fill the queue because it
// never takes them) is asked again until the deadline, as one that takes the request but never answers.
Wake wake(const Holder& holder, std::chrono::steady_clock::time_point deadline) {
    auto address = socket_address(holder.socket);
    if (holder.pid <= 0 || holder.socket.empty() || !address) {
        return {WakeResult::NotListening};
    }
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return {WakeResult::NotListening};
    }
    while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == ENOENT) {
            return {WakeResult::Missing};
        }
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
    if (peer->pid != holder.pid) {
        return {WakeResult::NotTheHolder, peer->pid};
    }
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd.get(), POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled > 0) {
            return {WakeResult::Woken};
        }
        if (polled == 0 || errno != EINTR) {
            return {WakeResult::NoAnswer};
        }
    }
}

// The places of one data folder's instance.
struct InstancePaths {
    std::filesystem::path lock_folder;
    std::filesystem::path lock_file;
    std::filesystem::path socket_folder;
    std::string socket_stem;
};

// Why a start may not run (yet): the answer once the patience has run out, or at once when it is final
// (waiting cannot change it).
struct Refusal {
    std::string text;
    bool final = false;
};

Refusal final_refusal(std::string text) {
    return Refusal{std::move(text), true};
}

using Attempt = std::variant<InstanceLock, WokeRunningInstance, Refusal>;

// Another holds the lock file: asks the process it names to show its window.
Attempt ask_the_holder(const InstancePaths& paths, int lock_fd,
                       std::chrono::steady_clock::time_point deadline) {
    const Holder holder = read_holder(lock_fd);
    const auto holds =
        fmt::format("another instance ({}) holds {}", process_text(holder.pid), paths.lock_file.string());
    const auto [result, listener] = wake(holder, deadline);
    switch (result) {
        case WakeResult::Woken:
            return WokeRunningInstance{};
        case WakeResult::OtherUser:
            return final_refusal(fmt::format("{} is held by another user", holder.socket.string()));
        case WakeResult::NoAnswer:
            return final_refusal(fmt::format("{} but does not answer", holds));
        case WakeResult::NotListening:
            break;
        case WakeResult::Missing:
            // Starting, or its socket was removed and it has not listened again yet.
            return Refusal{fmt::format("{} but its socket {} is missing", holds, holder.socket.string())};
        case WakeResult::NotTheHolder:
            // It listens on a name of its own once it learns that another took its socket's path.
            return Refusal{fmt::format("{} but {} listens on its socket {}", holds, process_text(listener),
                                       holder.socket.string())};
    }
    return Refusal{fmt::format("{} but does not answer", holds)};
}

// The lock file is free, the data folder is not: its instance takes its removed lock file again at once,
// so the folder's holder, once the patience has run out, is no instance (or one that hangs).
Refusal folder_held(const InstancePaths& paths, int folder_fd) {
    const auto holder = flock_holder(folder_fd);
    return Refusal{fmt::format("the data folder {} is locked by {}, but no instance holds its lock file {}",
                               paths.lock_folder.string(),
                               holder ? process_text(*holder) : std::string("another process"),
                               paths.lock_file.string())};
}

// This start holds both locks: it listens and says so in the lock file, unless a process of this user
// already listens on the folder's sockets.
Attempt become_instance(const InstancePaths& paths, FileDescriptor& folder, LockFile& file) {
    if (const auto listener = live_listener(paths.socket_folder, paths.socket_stem)) {
        return final_refusal(fmt::format(
            "another process ({}) listens on a socket of {} without holding its lock: an instance whose data "
            "folder was moved away or removed, or another program; end it before starting again",
            process_text(*listener), paths.lock_folder.string()));
    }
    auto listener = listen_in(paths.socket_folder, paths.socket_stem);
    if (!listener) {
        return final_refusal(listener.error());
    }
    if (!write_holder(file.fd.get(), listener->path)) {
        return final_refusal(system_error("could not write", paths.lock_file));
    }
    return InstanceLock(std::move(folder), std::move(file.fd), paths.lock_file, std::move(listener->fd),
                        listener->path, listener->file);
}

// The lock file first, then the data folder: a start that made a new lock file in place of a removed one
// still finds the folder held by the instance.
Attempt attempt_start(const InstancePaths& paths, FileDescriptor& folder,
                      std::chrono::steady_clock::time_point deadline) {
    auto file = take_lock_file(paths.lock_file);
    if (!file) {
        return final_refusal(file.error());
    }
    if (!file->taken) {
        return ask_the_holder(paths, file->fd.get(), deadline);
    }
    auto folder_taken = try_lock(folder.get(), paths.lock_folder);
    if (!folder_taken) {
        return final_refusal(folder_taken.error());
    }
    if (!*folder_taken) {
        return folder_held(paths, folder.get());
    }
    return become_instance(paths, folder, *file);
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

InstanceLook InstanceLock::look_after(const SocketFolder& socket_folder) {
    InstanceLook look;
    // A data folder reached through a link is the folder it leads to.
    look.folder_lost = identity_of(lock_path_.parent_path(), true) != identity_of(folder_lock_.get());
    std::vector<std::string> failures;
    const auto keep = [&](std::expected<void, std::string> done) {
        if (!done) {
            failures.push_back(std::move(done.error()));
        }
    };
    if (identity_of(socket_path_) != socket_file_) {
        keep(listen_again(socket_folder));
    }
    // A folder moved away or removed is left alone: what is at its path now is not this instance's.
    if (!look.folder_lost) {
        if (identity_of(lock_path_) != identity_of(file_lock_.get())) {
            keep(lock_file_again());
        }
        keep(holder_again());
    }
    look.failure = fmt::format("{}", fmt::join(failures, "; "));
    return look;
}

std::vector<WatchedPlace> InstanceLock::watched_places() const {
    const auto data = lock_path_.parent_path();
    const auto runtime = socket_path_.parent_path();
    return {
        {data, {lock_path_.filename().string()}},
        {data.parent_path(), {data.filename().string()}},
        {runtime, {socket_path_.filename().string()}},
        {runtime.parent_path(), {runtime.filename().string()}},
    };
}

std::expected<void, std::string> InstanceLock::listen_again(const SocketFolder& socket_folder) {
    auto folder = socket_folder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    auto listener = listen_in(*folder, socket_stem(lock_path_.parent_path()));
    if (!listener) {
        return std::unexpected(listener.error());
    }
    // Onto the number the event loop watches; the old socket, which no start can reach, closes.
    if (dup3(listener->fd.get(), listener_.get(), O_CLOEXEC) < 0) {
        return std::unexpected(system_error("could not listen on", listener->path));
    }
    socket_path_ = listener->path;
    socket_file_ = listener->file;
    return {};
}

std::expected<void, std::string> InstanceLock::lock_file_again() {
    auto lock = take_lock_file(lock_path_);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    // A start looking for this instance may hold the new file for a moment. It lets go of it, since the data
    // folder's lock is ours, and closing the file is a change that calls for another look.
    if (lock->taken) {
        file_lock_ = std::move(lock->fd);
    }
    return {};
}

std::expected<void, std::string> InstanceLock::holder_again() {
    if (read_text(file_lock_.get()) != holder_text(socket_path_) &&
        !write_holder(file_lock_.get(), socket_path_)) {
        return std::unexpected(system_error("could not write", lock_path_));
    }
    return {};
}

std::expected<std::variant<InstanceLock, WokeRunningInstance>, std::string> acquire_single_instance(
    const InstancePlaces& places, std::chrono::milliseconds patience) {
    const InstancePaths paths{places.lock_folder, places.lock_folder / "instance.lock", places.socket_folder,
                              socket_stem(places.lock_folder)};
    FileDescriptor folder(open(places.lock_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return std::unexpected(system_error("could not open", places.lock_folder));
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        Attempt attempt = attempt_start(paths, folder, deadline);
        if (auto* refusal = std::get_if<Refusal>(&attempt)) {
            // Not final: the holder is starting (it listens right after taking the lock), makes a removed or
            // changed file again, or is ending (the lock frees soon).
            if (refusal->final || std::chrono::steady_clock::now() >= deadline) {
                return std::unexpected(std::move(refusal->text));
            }
            pause_until(deadline);
        } else if (std::holds_alternative<WokeRunningInstance>(attempt)) {
            return WokeRunningInstance{};
        } else {
            return std::move(std::get<InstanceLock>(attempt));
        }
    }
}

}  // namespace quillmoor_lib::shell
