#pragma once
// The running instance's hold on its files. Both can be removed or changed under a running instance: runtime
// folders are cleaned at logout and by the system's temporary-file cleaner, and a user may tidy the data
// folder, while a tray program runs for weeks. So the instance also holds a flock on the data folder itself,
// which a start takes after the lock file: a start that could take a new lock file in place of a removed one
// still finds the folder held and never runs beside the instance. The system tells the instance when its
// files change (`watched_places`), and `look_after` makes again what was removed or emptied, so a later start
// finds and wakes it as before. Where something else is in the way of its socket, it listens on a name of
// its own process beside it and says so in the lock file.
//
// A data folder moved away or removed under the instance takes its database and lock with it: the instance
// can store nothing more and no start can find it through the lock. It learns of it (`InstanceLook`) and
// keeps listening. Moved back on the same file system, it is the same folder again; a folder that comes back
// from another file system is a new one, which the instance takes back (`take_back_folder`) once its store
// is known to be the instance's own.
//
// The locks end with the process, however it ends.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "recorder_core/platform/file_io.hpp"
#include "shell/instance/change_watch.hpp"
#include "shell/instance/instance_files.hpp"

namespace quillmoor_lib::shell {

// Where the instance listens: the private runtime folder, asked for again when the socket must be made anew
// (its folder may have been removed with it).
using SocketFolder = std::function<std::expected<std::filesystem::path, std::string>()>;

// What `look_after` found.
struct InstanceLook {
    // The data folder's path no longer names the folder the instance holds: it was moved away or removed.
    bool folder_lost = false;
    // What could not be made again, empty when everything is in place.
    std::string failure;
};

// Owns the locks and the listening socket of the running instance. Not thread-safe: the UI thread owns it.
class InstanceLock {
  public:
    InstanceLock(recorder_core::platform::FileDescriptor folder_lock,
                 recorder_core::platform::FileDescriptor file_lock, std::filesystem::path lock_path,
                 recorder_core::platform::FileDescriptor listener, std::filesystem::path socket_path,
                 FileIdentity socket_file);

    // The listening socket, non-blocking, to watch for readability in the event loop. The number stays the
    // same for the life of the lock, also when `look_after` listens anew.
    int listen_fd() const { return listener_.get(); }

    std::filesystem::path data_folder() const { return lock_path_.parent_path(); }

    // Accepts every waiting connection and answers it by closing it; answers how many came from this user
    // (each one is a second start's request to show the main window). Connections of other users are closed
    // as well. Never blocks.
    int accept_wake_requests();

    // While the data folder is in place: takes the lock file again when it was removed or replaced, and says
    // again who holds it and where it listens when its text was changed. Listens anew (in the folder
    // `socket_folder` answers) when the socket was removed or replaced. Does nothing while all is in place.
    InstanceLook look_after(const SocketFolder& socket_folder);

    // Takes the folder at the data folder's path as the instance's own, once its store was found to be the
    // one the instance opened (the folder came back from another file system, as a new folder with copies of
    // its files): locks it and its lock file and says in it who holds it and where it listens. Changes
    // nothing while another process holds either lock (a start looking for the instance).
    std::expected<void, std::string> take_back_folder();

    // Where a change calls for `look_after`: the lock file in the data folder, the socket in the runtime
    // folder, the runtime folder in its parent, and each folder on the data folder's path in its parent, up
    // to `home` (or the root, for a data folder elsewhere): renaming `~/.local` takes the data folder away
    // too.
    std::vector<WatchedPlace> watched_places(const std::filesystem::path& home) const;

  private:
    std::expected<void, std::string> listen_again(const SocketFolder& socket_folder);
    std::expected<void, std::string> lock_file_again();
    std::expected<void, std::string> holder_again();

    recorder_core::platform::FileDescriptor folder_lock_;
    recorder_core::platform::FileDescriptor file_lock_;
    std::filesystem::path lock_path_;
    recorder_core::platform::FileDescriptor listener_;
    std::filesystem::path socket_path_;
    FileIdentity socket_file_;
};

}  // namespace quillmoor_lib::shell
