#pragma once
// One running instance per user. The first start takes an exclusive flock on "instance.lock" and listens on
// "instance.sock", both in the private runtime folder; a later start finds the lock taken, connects to the
// socket, and the first instance shows its main window. The lock is taken before anything else of a start
// runs, so a second start never touches the files (open tracks, scratch folders) of a running instance.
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

    // Accepts every waiting connection; answers how many came from this user (each one is a second start's
    // request to show the main window). Connections of other users are closed unanswered. Never blocks.
    int accept_wake_requests();

  private:
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

// Another instance holds the lock and was asked to show its window.
struct WokeRunningInstance {};

// Takes the lock in `folder` (a private folder of this user), or wakes the instance that holds it. Waits at
// most `patience` for a running instance that holds the lock but is not listening yet (it is starting).
std::expected<std::variant<InstanceLock, WokeRunningInstance>, std::string> acquire_single_instance(
    const std::filesystem::path& folder, std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace quillmoor_lib::shell
