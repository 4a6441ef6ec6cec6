/*
 * Runs a PulseAudio daemon private to one test from a start-up script in a temporary folder. The
 * constructor writes the script, which loads the Unix-socket protocol on `dir_/native` and then
 * the caller's lines. It points this process's XDG_RUNTIME_DIR and PULSE_SERVER at the daemon and
 * calls `start`. `start` spawns the daemon and polls `pactl` until it answers, and `kill` or the
 * destructor ends and reaps it.
 */
#include "support/private_pulse.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string_view>

#include "support/call_program.hpp"

extern char** environ;

namespace audio_testing {

PrivatePulse::PrivatePulse(std::vector<std::string> setup) {
    auto runtime = dir_ / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    auto socket = dir_ / "native";
    std::ofstream script(dir_ / "default.pa");
    // `auth-anonymous=1` lets clients connect without an authentication cookie.
    script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n";
    for (const auto& line : setup) {
        script << line << "\n";
    }
    script.close();
    server_ = "unix:" + socket.string();
    // These variables change this process's environment, which the spawned daemon, `pactl` and any
    // later child inherit.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PULSE_SERVER", server_.c_str(), 1);
    start();
}

void PrivatePulse::start() {
    std::string config = (dir_ / "default.pa").string();
    std::vector<std::string> args{"pulseaudio",
                                  "-n",
                                  "-F",
                                  config,
                                  "--daemonize=no",
                                  "--exit-idle-time=-1",
                                  "--log-target=file:" + (dir_ / "daemon.log").string()};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Without a session bus: a daemon that finds one claims the server's bus name, and a second daemon of a
    // test running beside it would then refuse to start.
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
            env.push_back(*entry);
        }
    }
    env.push_back(nullptr);
    // On a failed spawn `pid_` is reset, so `kill` and the destructor send no signal.
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), env.data()) != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start pulseaudio";
        return;
    }
    // Up to 20 s: on a machine busy with a parallel test run the daemon can take seconds to answer.
    for (int i = 0; i < 400 && run("pactl info >/dev/null 2>&1") != 0; ++i) {
        usleep(50000);
    }
}

PrivatePulse::~PrivatePulse() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void PrivatePulse::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Clearing the pid keeps the destructor from signalling again. A later `start` sets a new
        // one.
        pid_ = -1;
    }
}

std::string PrivatePulse::pactl(const std::string& args) const {
    std::string output;
    // The arguments go through the shell unquoted. The output is gathered in chunks of up to 255
    // characters.
    if (FILE* pipe = popen(("pactl " + args).c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        pclose(pipe);
    }
    // Trailing newlines and spaces are dropped, so a module index comes back as a bare number.
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    return output;
}

std::string PrivatePulse::load_sink(const std::string& name) const {
    return pactl("load-module module-null-sink sink_name=" + name + " rate=48000 channels=2");
}

}  // namespace audio_testing
