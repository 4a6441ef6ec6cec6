#pragma once
// One running instance per call store. The first start takes an exclusive flock on "instance.lock" in the
// data folder, the folder of the data the lock protects, so that starts of one user in different sessions
// (a desktop and an ssh or su shell, each with its own runtime folder) still meet there. It listens on
// "instance-<hash of the data folder>.sock" in its private runtime folder and writes its process id and the
// socket's path into the lock file; a later start finds the lock taken, connects to that socket, and the
// first instance shows its main window. The lock is taken before anything else of a start runs, so a second
// start never touches the files (open tracks, scratch folders, the database) of a running instance.
//
// A running instance answers a request from its event loop, by closing the connection once it has handled
// it. A second start that gets no answer within its patience (the first hangs, or never listens) is refused
// with a text that names the process holding the lock, so the user learns what to end instead of a start that
// does nothing. Every step of asking ends by that one patience: connecting never waits, so a hung instance
// whose queue the refused starts have filled (it never takes their requests) refuses the 50th start as it
// refused the first. The patience is many times longer than a healthy instance keeps its loop from running,
// its set-up on a loaded machine included, and short enough that the user hears of a hung one within seconds.
//
// Only connections of the same user are honoured (the peer's credentials are checked on both sides), and
// every descriptor is close-on-exec, so a program the instance starts inherits neither lock nor socket. The
// lock ends with the process, however it ends.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

namespace quillmoor_lib::shell {

// Owns the lock and the listening socket of the running instance. Not thread-safe: the UI thread owns it.
class InstanceLock {
  public:
    InstanceLock(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;

    // The listening socket, non-blocking, to watch for readability in the event loop.
    int listen_fd() const { return listen_fd_; }

    // Accepts every waiting connection and answers it by closing it; answers how many came from this user
    // (each one is a second start's request to show the main window). Connections of other users are closed
    // as well. Never blocks.
    int accept_wake_requests();

  private:
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

// Another instance holds the lock and answered the request to show its window.
struct WokeRunningInstance {};

struct InstancePlaces {
    std::filesystem::path lock_folder;    // the data folder, private to the user
    std::filesystem::path socket_folder;  // the private runtime folder
};

// Takes the lock, or wakes the instance that holds it. Waits at most `patience` in all for a running instance
// that is not listening yet (it is starting) and for its answer.
std::expected<std::variant<InstanceLock, WokeRunningInstance>, std::string> acquire_single_instance(
    const InstancePlaces& places, std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace quillmoor_lib::shell
