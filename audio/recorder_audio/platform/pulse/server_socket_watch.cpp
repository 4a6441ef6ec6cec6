/*
 * Decides when another connection to the sound server is worth trying during an outage, by
 * watching the folder of the server's socket through inotify. `tried` reports each attempt: the
 * first refusal opens the inotify descriptor and starts settling, and an answer closes it again.
 * `worth_trying` reads the folder's events through `changed` and extends the settling window on
 * each relevant one. Where no watch exists, it falls back to a fixed retry period.
 * `socket_of_server` and `server_socket_path` derive the socket's path from a server name or from
 * the environment.
 */
#include "recorder_audio/platform/pulse/server_socket_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace recorder_audio::platform::pulse {
namespace {

// The socket made or moved into the folder, the folder itself removed or moved away.
constexpr std::uint32_t folder_events = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

ServerSocketWatch::ServerSocketWatch(std::optional<std::filesystem::path> socket)
    : socket_(std::move(socket)) {}

ServerSocketWatch::~ServerSocketWatch() {
    if (inotify_ >= 0) {
        close(inotify_);
    }
}

bool ServerSocketWatch::worth_trying(Clock::time_point now) {
    if (!away_) {
        return true;
    }
    if (!watching()) {
        return now - last_try_ >= slow_retry;
    }
    if (changed()) {
        last_change_ = now;
    }
    // A change seen at t=0 allows tries until just before t=5 s, then none until the next relevant
    // event.
    return now - last_change_ < settling;
}

void ServerSocketWatch::tried(bool answered, Clock::time_point now) {
    last_try_ = now;
    if (answered) {
        away_ = false;
        if (inotify_ >= 0) {  // nothing to wait for while the server answers
            close(inotify_);
            inotify_ = -1;
            folder_ = -1;
        }
        return;
    }
    // Only the switch from answering to refusing sets up the watch; later refusals in the same
    // outage keep `last_change_`, so each failed try does not renew settling.
    if (!away_) {
        away_ = true;
        last_change_ = now;  // the outage's first refusal: still settling
        if (socket_) {
            inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            changed();  // makes the folder's watch before the next try, so that no socket goes unseen
        }
    }
}

void ServerSocketWatch::served_by(std::string_view server) {
    // Only the path is replaced; any inotify descriptor and folder watch already open stay as they
    // are.
    socket_ = socket_of_server(server);
}

bool ServerSocketWatch::watching() {
    return socket_ && inotify_ >= 0;
}

bool ServerSocketWatch::changed() {
    bool changed = false;
    if (folder_ < 0) {
        // A folder that appears (or comes back) may hold the socket already.
        folder_ = inotify_add_watch(inotify_, socket_->parent_path().c_str(), folder_events);
        changed = folder_ >= 0;
    }
    alignas(inotify_event) char buffer[4096];
    // The descriptor is nonblocking, so the loop ends when the queue is empty, and one call drains
    // everything queued since the previous one.
    for (;;) {
        const ssize_t length = read(inotify_, buffer, sizeof buffer);
        if (length <= 0) {
            break;
        }
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is the fixed header followed by `len` bytes of name, so the next record
            // starts past both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow means events were lost, so the socket may have changed unseen.
            if (event->mask & IN_Q_OVERFLOW) {
                changed = true;
            } else if (event->wd != folder_) {
                continue;  // a watch ended before
            } else if (event->mask & (IN_IGNORED | IN_MOVE_SELF)) {
                inotify_rm_watch(inotify_,
                                 folder_);  // the folder is gone from its path: watch the path again
                folder_ = -1;
                changed = true;
            } else if (event->len > 0 && socket_->filename() == event->name) {
                changed = true;
            }
        }
    }
    return changed;
}

std::optional<std::filesystem::path> socket_of_server(std::string_view server) {
    while (!server.empty() && std::isspace(static_cast<unsigned char>(server.front()))) {
        server.remove_prefix(1);
    }
    while (!server.empty() && std::isspace(static_cast<unsigned char>(server.back()))) {
        server.remove_suffix(1);
    }
    // "{abc}unix:/run/user/1000/pulse/native" becomes "/run/user/1000/pulse/native"; an unclosed
    // brace leaves nothing, which is then no socket.
    if (server.starts_with('{')) {  // the machine the server runs on
        const auto end = server.find('}');
        server.remove_prefix(end == std::string_view::npos ? server.size() : end + 1);
    }
    if (server.starts_with("unix:")) {
        server.remove_prefix(5);
    }
    // A name like "tcp:host" or a list of several servers yields nothing.
    const bool one_socket =
        server.starts_with('/') && server.find_first_of(" \t\n") == std::string_view::npos;
    return one_socket ? std::optional<std::filesystem::path>(server) : std::nullopt;
}

std::optional<std::filesystem::path> server_socket_path() {
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) {
        return socket_of_server(server);
    }
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime && *runtime == '/') {
        return std::filesystem::path(runtime) / "native";
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        return std::filesystem::path(runtime) / "pulse" / "native";
    }
    return std::nullopt;
}

}  // namespace recorder_audio::platform::pulse
