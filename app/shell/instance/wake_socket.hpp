#pragma once
// The instance's socket and the wake protocol. The instance listens on a socket in its private runtime
// folder, named after the data folder ("instance-<hash of its path>.sock"); a later start connects, and the
// instance answers the request, by closing the connection, once it has shown its main window.
//
// Nothing live is ever taken away: a socket is only removed when no one listens on it any more (an ended
// instance left it), and where something else is in the way (a folder, a file, another program's listener),
// the instance listens on a name of its own process beside it. A start calls an instance woken only when the
// process that answered is the one the lock file names.
//
// Every step of asking ends by one patience: connecting never waits, so a hung instance whose queue the
// refused starts have filled (it never takes their requests) refuses the 50th start as it refused the first.
// Only connections of the same user are honoured (the peer's credentials are checked on both sides), and
// every descriptor is close-on-exec, so a program the instance starts inherits no socket.
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "recorder_core/platform/file_io.hpp"
#include "shell/instance/instance_files.hpp"

namespace quillmoor_lib::shell {

// Waits a little before the next try (a start asking a starting or busy instance again), never past
// `deadline`.
void pause_until(std::chrono::steady_clock::time_point deadline);

// The credentials of the process at the other end of a connected socket.
std::optional<ucred> peer_of(int fd);

// What is found at a socket's path.
enum class SocketState { Free, LeftByEndedProcess, Listening, InTheWay };

struct SocketProbe {
    SocketState state;
    pid_t listener = 0;  // the process of this user that took the connection (0: its queue is full)
};

// Connects once, without waiting: a process that listens there takes it as a request to show its window.
// Another user's listener, a folder or a file is in the way, never to be removed.
SocketProbe probe_socket(const std::filesystem::path& path);

struct SocketListener {
    recorder_core::platform::FileDescriptor fd;
    std::filesystem::path path;
    FileIdentity file;
};

// Instances of different data folders may share a runtime folder: the sockets of a data folder's instance
// begin with a name of its own folder (FNV-1a of its path), so that one never meets the other's sockets.
std::string socket_stem(const std::filesystem::path& lock_folder);

// Listens on the first of the data folder's socket names in `folder` where nothing is, or only a socket that
// an ended process left (removed here: only the holder of the data folder's lock listens): the folder's own
// socket name first, then names of this process.
std::expected<SocketListener, std::string> listen_in(const std::filesystem::path& folder,
                                                     const std::string& stem);

// A process of this user that listens on one of the data folder's sockets in `folder`; the sockets that ended
// processes left there are removed. Asked by the start that took the data folder's lock, so the listener
// holds no lock of this folder: it is an instance whose data folder was moved away or removed, or another
// program.
std::optional<pid_t> live_listener(const std::filesystem::path& folder, const std::string& stem);

// Accepts every waiting connection on the listening socket `listen_fd` and answers it by closing it; answers
// how many came from this user. Connections of other users are closed as well. Never blocks.
int accept_wake_requests(int listen_fd);

// Missing: no socket where the holder said it listens (it is starting, or the socket was removed).
// NotTheHolder: a process of this user listens there, but not the one that holds the lock.
enum class WakeResult { Woken, Missing, NotListening, NoAnswer, OtherUser, NotTheHolder };

struct Wake {
    WakeResult result;
    pid_t listener = 0;
};

// Connects to `socket`, where the process `holder` (0: unknown) said it listens, and waits, until
// `deadline`, for it to answer (it closes the connection once it has handled the request). Nothing here
// blocks past the deadline: the connection is made without waiting, and an instance whose queue is full (it
// hangs, and the requests of earlier starts fill the queue because it never takes them) is asked again until
// the deadline, as one that takes the request but never answers.
Wake wake(pid_t holder, const std::filesystem::path& socket, std::chrono::steady_clock::time_point deadline);

}  // namespace quillmoor_lib::shell
