/*
 * Starts a program found on PATH with posix_spawnp, optionally wiring its standard output into a
 * pipe that `read_line` reads a line at a time. The destructor sends SIGTERM and waits for the
 * child, so none is left running or unreaped.
 */
#include "support/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace audio_testing {

Child::Child(std::vector<std::string> args, bool stdout_pipe) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (stdout_pipe) {
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    EXPECT_EQ(posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (stdout_pipe) {
        // The parent closes its write end, so `fgets` sees end of file once the child's copy
        // closes.
        close(fds[1]);
        output_ = fdopen(fds[0], "r");
    }
}

Child::~Child() {
    end(SIGTERM);
    if (output_) {
        fclose(output_);
    }
}

std::string Child::read_line() {
    char line[256] = {};
    return output_ && fgets(line, sizeof line, output_) ? std::string(line) : std::string();
}

void Child::end(int signal) {
    if (pid_ > 0) {
        kill(pid_, signal);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace audio_testing
