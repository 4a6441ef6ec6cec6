#pragma once
// A local test server (one of the Python programs under test_servers/) run as a child process for the length
// of a test: it listens on 127.0.0.1 on a port of the system's choosing, which it reports through a port
// file.
#include "support/temp_dir.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A file of the source tree, e.g. source_path("test_servers/deepscript_stand_in.py").
std::filesystem::path source_path(std::string_view relative);

class LocalServer {
  public:
    // Starts `python3 SCRIPT --port-file FILE ARGS...` (the interpreter the build found) and waits until it
    // listens; throws when it does not.
    explicit LocalServer(const std::filesystem::path& script, std::vector<std::string> args = {});
    // Stops the server (SIGTERM to its process id) and reaps it.
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path = "") const;

  private:
    void stop();

    TempDir dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace testing_support
