#pragma once
// One running instance per call store. The first start takes an exclusive flock on "instance.lock" in the
// data folder, the folder of the data the lock protects, so that starts of one user in different sessions
// (a desktop and an ssh or su shell, each with its own runtime folder) still meet there. It listens on a
// socket in its private runtime folder, named after the data folder ("instance-<hash of its path>.sock"), and
// writes its process id and the socket's path into the lock file; a later start finds the lock taken, reads
// where the holder listens, connects, and the first instance shows its main window. The lock is taken before
// anything else of a start runs, so a second start never touches the files (open tracks, scratch folders, the
// database) of a running instance.
//
// Both files can be removed or changed under a running instance: runtime folders are cleaned at logout and
// by the system's temporary-file cleaner, and a user may tidy the data folder, while a tray program runs for
// weeks. So the instance also holds a flock on the data folder itself, which a start takes after the lock
// file: a start that could take a new lock file in place of a removed one still finds the folder held and
// never runs beside the instance. The system tells the instance when its files change (`watched_places`), and
// `look_after` makes again what was removed or emptied, so a later start finds and wakes it as before.
//
// Nothing live is ever taken away: a socket is only removed when no one listens on it any more (an ended
// instance left it), and where something else is in the way (a folder, a file, another program's listener),
// the instance listens on a name of its own process beside it and says so in the lock file. A start calls an
// instance woken only when the process that answered is the one the lock file names.
//
// A data folder moved away or removed under the instance takes its database and lock with it: the instance
// can store nothing more and no start can find it through the lock. It learns of it (`InstanceLook`) and
// keeps listening; a start that takes the lock of a new folder at the path while a process of this user
// listens on one of the folder's sockets in the start's runtime folder does not run beside it: it is refused,
// naming that process, and has woken it by asking.
//
// A running instance answers a request from its event loop, by closing the connection once it has handled
// it. A second start that gets no answer within its patience (the first hangs, or never listens) is refused
// with a text that names the process holding the lock and says what it found (a socket that does not answer,
// or none), so the user learns what to end instead of a start that does nothing. Every step of asking ends by
// that one patience: connecting never waits, so a hung instance whose queue the refused starts have filled
// (it never takes their requests) refuses the 50th start as it refused the first. The patience is many times
// longer than a healthy instance keeps its loop from running, its set-up on a loaded machine included, or
// takes to make a removed file again, and short enough that the user hears of a hung one within seconds.
//
// Only connections of the same user are honoured (the peer's credentials are checked on both sides), and
// every descriptor is close-on-exec, so a program the instance starts inherits neither lock nor socket. The
// locks end with the process, however it ends.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "recorder_core/platform/file_io.hpp"
#include "shell/instance/change_watch.hpp"

namespace quillmoor_lib::shell {

// Where the instance listens: the private runtime folder, asked for again when the socket must be made anew
// (its folder may have been removed with it).
using SocketFolder = std::function<std::expected<std::filesystem::path, std::string>()>;

// A file as the system knows it, to tell it from another one made under the same name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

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

    // Where a change calls for `look_after`: the lock file in the data folder, the data folder in its parent,
    // the socket in the runtime folder, the runtime folder in its parent.
    std::vector<WatchedPlace> watched_places() const;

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

// Another instance holds the lock and answered the request to show its window.
struct WokeRunningInstance {};

struct InstancePlaces {
    std::filesystem::path lock_folder;    // the data folder, private to the user
    std::filesystem::path socket_folder;  // the private runtime folder
};

// Takes the lock, or wakes the instance that holds it. Waits at most `patience` in all for a running instance
// that is not listening yet (it is starting, or makes its removed socket or lock file again) and for its
// answer. The data folder must exist.
std::expected<std::variant<InstanceLock, WokeRunningInstance>, std::string> acquire_single_instance(
    const InstancePlaces& places, std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace quillmoor_lib::shell
