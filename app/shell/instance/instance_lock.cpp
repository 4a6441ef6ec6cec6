#include "shell/instance/instance_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <utility>

#include "shell/instance/lock_file.hpp"
#include "shell/instance/wake_socket.hpp"

namespace quillmoor_lib::shell {

using recorder_core::platform::FileDescriptor;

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
    return shell::accept_wake_requests(listener_.get());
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

std::expected<void, std::string> InstanceLock::take_back_folder() {
    const auto folder_path = lock_path_.parent_path();
    FileDescriptor folder(open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return std::unexpected(system_error("could not open", folder_path));
    }
    auto folder_taken = try_lock(folder.get(), folder_path);
    if (!folder_taken) {
        return std::unexpected(folder_taken.error());
    }
    auto file = take_lock_file(lock_path_);
    if (!file) {
        return std::unexpected(file.error().text);
    }
    if (!*folder_taken || !file->taken) {
        return std::unexpected(fmt::format("{} is locked by another process",
                                           (*folder_taken ? lock_path_ : folder_path).string()));
    }
    folder_lock_ = std::move(folder);
    file_lock_ = std::move(file->fd);
    return holder_again();
}

std::vector<WatchedPlace> InstanceLock::watched_places(const std::filesystem::path& home) const {
    const auto data = lock_path_.parent_path();
    const auto runtime = socket_path_.parent_path();
    std::vector<WatchedPlace> places{
        {data, {lock_path_.filename().string()}},
        {runtime, {socket_path_.filename().string()}},
        {runtime.parent_path(), {runtime.filename().string()}},
    };
    for (auto folder = data; folder != home && folder.has_relative_path(); folder = folder.parent_path()) {
        places.push_back({folder.parent_path(), {folder.filename().string()}});
    }
    return places;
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
        return std::unexpected(lock.error().text);
    }
    // A start looking for this instance may hold the new file for a moment. It lets go of it, since the data
    // folder's lock is ours, and the closing of the file opened here is a change that calls for another look.
    if (lock->taken) {
        file_lock_ = std::move(lock->fd);
    }
    return {};
}

std::expected<void, std::string> InstanceLock::holder_again() {
    if (read_lock_text(file_lock_.get()) != holder_text(socket_path_) &&
        !write_holder(file_lock_.get(), socket_path_)) {
        return std::unexpected(system_error("could not write", lock_path_));
    }
    return {};
}

}  // namespace quillmoor_lib::shell
