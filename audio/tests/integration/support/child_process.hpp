#pragma once
// Helper processes of the integration tests: any program run in the background, and a player that plays a
// sound file into a sink of the test sound server.
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace audio_testing {

// A child process, ended with SIGTERM when destroyed; `stdout_pipe` gives its standard output to the test.
class Child {
  public:
    explicit Child(std::vector<std::string> args, bool stdout_pipe = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // One line of its output ("" at its end).
    std::string read_line();
    // Sends `signal` and waits for it; nothing once it has ended.
    void end(int signal);

  private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
};

// Plays a file into a sink in the background until destroyed.
struct Player : Child {
    Player(const std::string& sink, const std::string& file) : Child({"paplay", "-d", sink, file}) {}
};

}  // namespace audio_testing
