/*
 * Starts a keyring daemon of the test's own with only its secrets component, its data and runtime
 * folders inside the object's TempDir. The constructor forks and execs the daemon, feeds the
 * unlock password through a pipe on its standard input, then polls secret_service_is_up until the
 * Secret Service name has an owner on the session bus. The destructor sends SIGTERM and reaps the
 * child.
 */
#include "support/keyring_daemon.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace testing_support {
namespace {

// Asks the bus daemon whether org.freedesktop.secrets has an owner, with a 1-second call timeout;
// no bus or a failed call counts as not up.
bool secret_service_is_up() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned == TRUE;
}

}  // namespace

KeyringDaemon::KeyringDaemon() {
    const auto data = dir_ / "data";
    const auto runtime = dir_ / "runtime";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // Two file descriptors: index 0 is the read end, given to the daemon as standard input, and
    // index 1 is the write end the parent fills.
    int password[2];
    if (::pipe(password) != 0) {
        ADD_FAILURE() << "no pipe for the keyring password";
        return;
    }
    pid_ = ::fork();
    // In the child: the pipe's read end becomes standard input, both original ends are closed, and
    // the two XDG variables point the daemon at the temporary folders. 127 is the exit status when
    // exec fails.
    if (pid_ == 0) {
        ::dup2(password[0], STDIN_FILENO);
        ::close(password[0]);
        ::close(password[1]);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
                 "--components=secrets", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(password[0]);
    // The parent has closed its read end; after the write it closes the write end, so the daemon
    // sees end of input after the password.
    const std::string text = "quillmoor-tests";
    (void)!::write(password[1], text.data(), text.size());
    ::close(password[1]);
    // A 60-second bound, polled every 20 ms. On timeout the test fails, but pid_ keeps the child
    // so the destructor still ends it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!secret_service_is_up()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the keyring daemon did not come up";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

KeyringDaemon::~KeyringDaemon() {
    // Only a started child (pid above zero) is signalled and reaped; a failed fork leaves -1 and
    // nothing is done.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace testing_support
