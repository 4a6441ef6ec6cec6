/*
 * Starts a named copy of the call program with its stdin and stdout on pipes and talks to it in
 * lines: the program first answers "ready", then answers each command line with "ok". `quit`,
 * which the destructor also calls, closes the program's stdin to make it exit. It waits about one
 * second, then kills the program with SIGKILL and reaps it.
 */
#include "support/call_program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace audio_testing {

std::filesystem::path CallProgram::copy_named(const std::filesystem::path& folder,
                                              const std::string& exe_name) {
    auto path = folder / exe_name;
    if (!std::filesystem::exists(path)) {
        // A copy already present under that name is reused, not copied again.
        std::filesystem::copy_file(QM_CALL_PROGRAM, path);
    }
    return path;
}

CallProgram::CallProgram(const std::filesystem::path& folder, const std::string& exe_name,
                         std::vector<std::string> args) {
    auto path = copy_named(folder, exe_name);
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; `dup2` onto descriptors 0 and 1
    // gives the child copies without that flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> all{path.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so end of file reaches each side once the other closes
    // its end.
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (spawned != 0) {
        // With no child, `quit` skips the wait but still closes both pipe ends.
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << path;
        return;
    }
    EXPECT_EQ(read_line(), "ready") << exe_name << " did not get its streams";
}

CallProgram::~CallProgram() {
    quit();
}

void CallProgram::quit() {
    // Closing the child's stdin comes first, since end of input is what tells it to exit.
    if (to_child_ >= 0) {
        close(to_child_);
        to_child_ = -1;
    }
    if (pid_ > 0) {
        // Polls up to 50 times, 20 ms apart, before killing the child.
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    if (from_child_ >= 0) {
        close(from_child_);
        from_child_ = -1;
    }
}

void CallProgram::cork() {
    command("cork");
}
void CallProgram::uncork() {
    command("uncork");
}

void CallProgram::command(const std::string& line) {
    std::string text = line + "\n";
    // The whole line must be written; `ASSERT_EQ` returns from `command` on a short write, so no
    // reply is awaited.
    ASSERT_EQ(write(to_child_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(read_line(), "ok");
}

// One line of the program's output, waiting at most 10 s.
std::string CallProgram::read_line() {
    std::string line;
    char c;
    pollfd watch{from_child_, POLLIN, 0};
    // Reads byte by byte until a newline. On a timeout, end of file or read error, it returns the
    // partial line with no newline.
    while (poll(&watch, 1, 10000) > 0 && read(from_child_, &c, 1) == 1) {
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return line;
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    // Returns -1 when the shell did not exit normally, for example when a signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace audio_testing
