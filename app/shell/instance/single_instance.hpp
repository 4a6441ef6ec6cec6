#pragma once
// One running instance per call store: a start's decision. The first start takes an exclusive flock on
// "instance.lock" in the data folder, the folder of the data the lock protects, so that starts of one user in
// different sessions (a desktop and an ssh or su shell, each with its own runtime folder) still meet there
// (`lock_file.hpp`). It listens on a socket in its private runtime folder and writes its process id and the
// socket's path into the lock file; a later start finds the lock taken, reads where the holder listens,
// connects, and the first instance shows its main window (`wake_socket.hpp`). The lock is taken before
// anything else of a start runs, so a second start never touches the files (open tracks, scratch folders, the
// database) of a running instance. How the running instance keeps its files is `instance_lock.hpp`.
//
// A start that takes the lock of a new folder at the data folder's path (the instance's folder was moved away
// or removed) while a process of this user listens on one of the folder's sockets in the start's runtime
// folder does not run beside it: it is refused, naming that process, and has woken it by asking.
//
// A second start that gets no answer within its patience (the first hangs, or never listens) is refused
// with a text that names the process holding the lock and says what it found (a socket that does not answer,
// or none), so the user learns what to end instead of a start that does nothing. The patience is many times
// longer than a healthy instance keeps its loop from running, its set-up on a loaded machine included, or
// takes to make a removed file again, and short enough that the user hears of a hung one within seconds.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "shell/instance/instance_lock.hpp"

namespace quillmoor_lib::shell {

// Another instance holds the lock and answered the request to show its window.
struct WokeRunningInstance {};

struct InstancePlaces {
    std::filesystem::path lock_folder;    // the data folder, private to the user
    std::filesystem::path socket_folder;  // the private runtime folder
};

// Takes the lock, or wakes the instance that holds it. Waits at most `patience` in all for a running instance
// that is not listening yet (it is starting, or makes its removed socket or lock file again) and for its
// answer, and for a data folder that goes away during the start to come back. The data folder must have been
// made.
std::expected<std::variant<InstanceLock, WokeRunningInstance>, std::string> acquire_single_instance(
    const InstancePlaces& places, std::chrono::milliseconds patience = std::chrono::seconds(10));

// Asked before a start makes a missing data folder, so that nothing of the folder's path is made while an
// instance whose folder it was (moved away or removed) still runs: the refusal when a process of this user
// listens on one of the folder's sockets, which asking has woken.
std::optional<std::string> instance_without_folder(const InstancePlaces& places);

}  // namespace quillmoor_lib::shell
