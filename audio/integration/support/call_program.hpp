#pragma once
// Runs the call program copied under a chosen executable name (teams.exe, ms-teams.exe, ...), so that the
// sessions it holds on the PulseAudio test server carry that name as the kernel knows it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace audio_testing {

class CallProgram {
  public:
    // Copies the program into `folder` as `exe_name` (once per name) and starts it with `args`; returns once
    // it printed "ready" (its streams run). Test failures are reported through gtest.
    CallProgram(const std::filesystem::path& folder, const std::string& exe_name,
                std::vector<std::string> args);
    ~CallProgram();  // ends it (end of its stdin) and waits for it
    CallProgram(const CallProgram&) = delete;
    CallProgram& operator=(const CallProgram&) = delete;

    pid_t pid() const { return pid_; }
    void cork();
    void uncork();
    // Ends it now (as the destructor does).
    void quit();

    // The path of the copy named `exe_name` in `folder`.
    static std::filesystem::path copy_named(const std::filesystem::path& folder, const std::string& exe_name);

  private:
    void command(const std::string& line);
    std::string read_line();

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

// Runs a shell command and returns its exit status.
int run(const std::string& command);

}  // namespace audio_testing
