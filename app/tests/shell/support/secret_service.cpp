/*
 * Runs a keyring daemon of the test's own through posix_spawnp and env, with its own data and
 * runtime folders. Its standard input is read from a password file, and both of its output streams
 * go to a log. The constructor polls the session bus until org.freedesktop.secrets has an owner,
 * keeping the answer in ready_. The destructor stops and reaps the daemon.
 */
#include "support/secret_service.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/whole_file.hpp"

extern char** environ;

namespace testing_support {
namespace {

// Asks the bus daemon whether `name` has an owner, with a 2-second call timeout; a missing bus or
// a failed call answers false.
bool bus_name_has_owner(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (answer != nullptr) {
        g_variant_get(answer, "(b)", &owned);
        g_variant_unref(answer);
    }
    g_object_unref(bus);
    return owned;
}

}  // namespace

SecretService::SecretService() {
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "runtime");
    // The runtime folder is made owner-only, as an XDG runtime directory is expected to be.
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    // --unlock reads the new login keyring's password from standard input.
    const std::string password = (dir_ / "password").string();
    write_file(password, "quillmoor-tests");
    const std::string log = (dir_ / "keyring.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 0 comes from the password file. Descriptor 1 is the log, truncated so each start
    // gets a log of its own, and descriptor 2 is duplicated from 1 so errors join it.
    posix_spawn_file_actions_addopen(&actions, 0, password.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The daemon's own folders on top of the test's environment.
    const std::string data = "XDG_DATA_HOME=" + (dir_ / "data").string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string();
    // env sets the two variables and then finds the daemon on PATH; posix_spawnp finds env itself
    // on PATH, and the rest of the environment is inherited through environ.
    const char* argv[] = {"env",          data.c_str(), runtime.c_str(),        "gnome-keyring-daemon",
                          "--foreground", "--unlock",   "--components=secrets", nullptr};
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // pid_ is set to -1 so the destructor leaves it alone; ready_ keeps its default.
    if (spawned != 0) {
        ADD_FAILURE() << "could not start the keyring daemon";
        pid_ = -1;
        return;
    }
    // Only catches a daemon that never comes up: a loaded machine may take seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // ready_ is assigned on every check, so after the loop it holds the last answer. A timeout
    // leaves it false, and the expectation then prints the log.
    while (!(ready_ = bus_name_has_owner("org.freedesktop.secrets")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ready_) << "the keyring daemon did not come up: " << read_file(log);
}

SecretService::~SecretService() {
    // Blocks in waitpid until the daemon has ended after SIGTERM.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace testing_support
