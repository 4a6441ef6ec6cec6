/*
 * Runs a Python test server as a child process of the test and finds its port through a file the
 * child writes. The constructor spawns the interpreter with a port-file path inside its own
 * temporary folder, then polls that file until a number appears, the child exits, or 60 seconds
 * pass. Only `stop` ends the child: it sends SIGTERM and reaps it, and both the destructor and the
 * constructor's time-out path use it. `url` joins the loopback address, the port read at start-up
 * and a path.
 */
#include "support/local_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

// Lets the child inherit this test's whole environment through posix_spawn.
extern char** environ;

namespace testing_support {

std::filesystem::path source_path(std::string_view relative) {
    return std::filesystem::path(QM_SOURCE_DIR) / relative;
}

LocalServer::LocalServer(const std::filesystem::path& script, std::vector<std::string> args) {
    auto port_file = dir_ / "port";
    std::vector<std::string> words = {QM_TEST_PYTHON, script.string(), "--port-file", port_file.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // `dir_` is a member and already exists here, so the port file's folder is in place before the
    // child starts.
    if (posix_spawn(&pid_, QM_TEST_PYTHON, nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " QM_TEST_PYTHON);
    }
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        int port = 0;
        // The read fails while the file is missing or holds no number yet, so the loop keeps
        // polling.
        if (std::ifstream(port_file) >> port) {
            port_ = static_cast<std::uint16_t>(port);
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is already reaped; clearing the id keeps `stop` from signalling or waiting
            // on a process that is gone.
            pid_ = -1;
            throw std::runtime_error("the test server " + script.string() + " ended before it listened");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A throwing constructor runs no destructor, so the child must be stopped here or it would
    // outlive the test.
    stop();
    throw std::runtime_error("the test server " + script.string() + " did not start listening");
}

LocalServer::~LocalServer() {
    stop();
}

void LocalServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string LocalServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace testing_support
