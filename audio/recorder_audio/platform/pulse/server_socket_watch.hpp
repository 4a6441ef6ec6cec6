#pragma once
// Whether a new connection to the sound server is worth making while it does not answer: instead of a new
// connection at every call (the detection loop asks every second, a waiting capture every 100 ms), the
// folder of the server's socket is watched, and a connection is tried again only once the socket was made,
// replaced or moved there, or its folder appeared. The server's socket is the one the latest connection went
// through; before any, the one the environment names (PULSE_SERVER when it names one local socket, else the
// per-user socket in the runtime folder). Where no watch can be made (a network server, several servers, no
// runtime folder, no inotify), a connection is tried every `slow_retry`.
//
// A socket that has just appeared may refuse a connection for a moment (bound, not yet listening), so every
// call still tries for `settling` after the latest change seen, and after the first refusal of an outage.
//
// Threading: used under the main loop's lock of the connection that owns it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace recorder_audio::platform::pulse {

class ServerSocketWatch {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds settling{5};
    static constexpr std::chrono::seconds slow_retry{10};

    // `socket`: the server's socket, nothing when it is not one known local socket.
    explicit ServerSocketWatch(std::optional<std::filesystem::path> socket);
    ~ServerSocketWatch();
    ServerSocketWatch(const ServerSocketWatch&) = delete;
    ServerSocketWatch& operator=(const ServerSocketWatch&) = delete;

    // Whether to try a connection now.
    bool worth_trying(Clock::time_point now);
    // A connection was tried: `answered` whether the server answered.
    void tried(bool answered, Clock::time_point now);
    // The server that answered, as the client library names it (a socket's path, "unix:" and a path, or a
    // network address), whose socket is watched from now on.
    void served_by(std::string_view server);

  private:
    bool watching();
    // Reads what happened in the folder; true when the socket (or the folder) may have changed.
    bool changed();

    std::optional<std::filesystem::path> socket_;
    int inotify_ = -1;
    int folder_ = -1;    // the watch of the socket's folder, when made
    bool away_ = false;  // the latest connection found no server
    Clock::time_point last_change_{};
    Clock::time_point last_try_{};
};

// The local socket of a server named as PULSE_SERVER names it; nothing when it names no single local socket.
std::optional<std::filesystem::path> socket_of_server(std::string_view server);
// The local socket the client library connects to, as the environment says (PULSE_SERVER,
// PULSE_RUNTIME_PATH, XDG_RUNTIME_DIR); nothing when that is no single local socket.
std::optional<std::filesystem::path> server_socket_path();

}  // namespace recorder_audio::platform::pulse
