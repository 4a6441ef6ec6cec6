#include "shell/instance/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "shell/instance/instance_files.hpp"
#include "shell/instance/lock_file.hpp"
#include "shell/instance/wake_socket.hpp"

namespace quillmoor_lib::shell {
namespace {

using recorder_core::platform::FileDescriptor;

std::string process_text(pid_t pid) {
    return pid > 0 ? fmt::format("process {}", pid) : std::string("process unknown");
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
    // A process of this user listens on the folder's socket while the folder and its lock file are free: an
    // instance whose folder came back from another file system may take them back in a moment.
    bool instance_beside = false;
};

Refusal final_refusal(std::string text) {
    return Refusal{std::move(text), true};
}

using Attempt = std::variant<InstanceLock, WokeRunningInstance, Refusal>;

// Another holds the lock file: asks the process it names to show its window.
Attempt ask_the_holder(const InstancePaths& paths, int lock_fd,
                       std::chrono::steady_clock::time_point deadline) {
    const LockHolder holder = read_holder(lock_fd);
    const auto holds =
        fmt::format("another instance ({}) holds {}", process_text(holder.pid), paths.lock_file.string());
    const auto [result, listener] = wake(holder.pid, holder.socket, deadline);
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

// A process of this user that listens on one of the data folder's sockets while no instance holds the
// folder's lock: an instance whose data folder was moved away or removed, or another program. Asking it has
// woken it.
std::optional<std::string> listener_beside(const InstancePaths& paths) {
    if (const auto listener = live_listener(paths.socket_folder, paths.socket_stem)) {
        return fmt::format(
            "another process ({}) listens on a socket of {} without holding its lock: an instance whose data "
            "folder was moved away or removed, or another program; end it before starting again",
            process_text(*listener), paths.lock_folder.string());
    }
    return std::nullopt;
}

// The data folder went away during the start (a tool moves it back and forth, or it was removed): refused
// when an instance whose folder it was still listens; otherwise the folder may come back within the patience.
Refusal folder_missing(const InstancePaths& paths) {
    if (auto beside = listener_beside(paths)) {
        return final_refusal(std::move(*beside));
    }
    return Refusal{fmt::format("the data folder {} was moved away or removed while the program started",
                               paths.lock_folder.string())};
}

// This start holds both locks: it listens and says so in the lock file, unless a process of this user
// already listens on the folder's sockets. Such a process may be the instance of a folder that came back from
// another file system (a new folder), which has not seen it yet: asking it has woken it, and it takes its
// folder back once this start lets go of the locks.
Attempt become_instance(const InstancePaths& paths, FileDescriptor& folder, FileDescriptor& file) {
    if (auto beside = listener_beside(paths)) {
        return Refusal{std::move(*beside), false, true};
    }
    auto listener = listen_in(paths.socket_folder, paths.socket_stem);
    if (!listener) {
        return final_refusal(listener.error());
    }
    if (!write_holder(file.get(), listener->path)) {
        return final_refusal(system_error("could not write", paths.lock_file));
    }
    return InstanceLock(std::move(folder), std::move(file), paths.lock_file, std::move(listener->fd),
                        listener->path, listener->file);
}

// Opens the lock file into `kept` unless it holds the file at its path already. The running instance looks
// after its files once the changes to them have settled, and the closing of a lock file opened for writing
// is such a change: a start that opened and closed it at each try would put that look off for as long as it
// waits for the instance, which then makes neither its removed socket nor its lock file again.
std::expected<void, LockFileError> keep_lock_file_open(FileDescriptor& kept,
                                                       const std::filesystem::path& lock_file) {
    if (kept.get() >= 0 && identity_of(lock_file) == identity_of(kept.get())) {
        return {};
    }
    auto opened = open_lock_file(lock_file);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    kept = std::move(*opened);
    return {};
}

// The lock file first, then the data folder: a start that made a new lock file in place of a removed one
// still finds the folder held by the instance. A refused try leaves the lock file locked, for the caller to
// let go of.
Attempt attempt_start(const InstancePaths& paths, FileDescriptor& lock_file,
                      std::chrono::steady_clock::time_point deadline) {
    FileDescriptor folder(open(paths.lock_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return errno == ENOENT ? folder_missing(paths)
                               : final_refusal(system_error("could not open", paths.lock_folder));
    }
    if (auto opened = keep_lock_file_open(lock_file, paths.lock_file); !opened) {
        return opened.error().folder_missing ? folder_missing(paths) : final_refusal(opened.error().text);
    }
    auto file_taken = try_lock(lock_file.get(), paths.lock_file);
    if (!file_taken) {
        return final_refusal(file_taken.error());
    }
    if (!*file_taken) {
        return ask_the_holder(paths, lock_file.get(), deadline);
    }
    auto folder_taken = try_lock(folder.get(), paths.lock_folder);
    if (!folder_taken) {
        return final_refusal(folder_taken.error());
    }
    if (!*folder_taken) {
        return folder_held(paths, folder.get());
    }
    return become_instance(paths, folder, lock_file);
}

// Waits, without taking it, until a process holds the lock file (an instance that takes its folder back) or
// the deadline passes: a start that took the lock again and again would keep the instance from taking it.
// Answers whether one does.
bool wait_for_holder(const std::filesystem::path& lock_file, std::chrono::steady_clock::time_point deadline) {
    const FileDescriptor file(open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    while (file.get() >= 0 && std::chrono::steady_clock::now() < deadline) {
        if (flock_holder(file.get())) {
            return true;
        }
        pause_until(deadline);
    }
    return false;
}

}  // namespace

std::optional<std::string> instance_without_folder(const InstancePlaces& places) {
    return listener_beside(InstancePaths{places.lock_folder, places.lock_folder / "instance.lock",
                                         places.socket_folder, socket_stem(places.lock_folder)});
}

std::expected<std::variant<InstanceLock, WokeRunningInstance>, std::string> acquire_single_instance(
    const InstancePlaces& places, std::chrono::milliseconds patience) {
    const InstancePaths paths{places.lock_folder, places.lock_folder / "instance.lock", places.socket_folder,
                              socket_stem(places.lock_folder)};
    const auto deadline = std::chrono::steady_clock::now() + patience;
    FileDescriptor lock_file;
    while (true) {
        Attempt attempt = attempt_start(paths, lock_file, deadline);
        if (auto* refusal = std::get_if<Refusal>(&attempt)) {
            // Unlocked, not closed: the instance may take it.
            flock(lock_file.get(), LOCK_UN);
            // Not final: the holder is starting (it listens right after taking the lock), makes a removed or
            // changed file again, or is ending (the lock frees soon); or the data folder is being moved.
            if (refusal->final || std::chrono::steady_clock::now() >= deadline) {
                return std::unexpected(std::move(refusal->text));
            }
            if (refusal->instance_beside) {
                // Asked once: the holder, once there is one, is asked again as the instance.
                if (!wait_for_holder(paths.lock_file, deadline)) {
                    return std::unexpected(std::move(refusal->text));
                }
            } else {
                pause_until(deadline);
            }
        } else if (std::holds_alternative<WokeRunningInstance>(attempt)) {
            return WokeRunningInstance{};
        } else {
            return std::move(std::get<InstanceLock>(attempt));
        }
    }
}

}  // namespace quillmoor_lib::shell
