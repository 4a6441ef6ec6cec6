#include "support/secret_service.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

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
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    // --unlock reads the new login keyring's password from standard input.
    const std::string password = (dir_ / "password").string();
    std::ofstream(password) << "quillmoor-tests";
    const std::string data = "XDG_DATA_HOME=" + (dir_ / "data").string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string();
    const std::string log = (dir_ / "keyring.log").string();
    const std::string script = "exec env " + data + " " + runtime +
                               " gnome-keyring-daemon --foreground --unlock --components=secrets <" +
                               password + " >" + log + " 2>&1";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    if (posix_spawnp(&pid_, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        ADD_FAILURE() << "could not start the keyring daemon";
        pid_ = -1;
        return;
    }
    for (int i = 0; i < 200 && !ready_; ++i) {
        ready_ = bus_name_has_owner("org.freedesktop.secrets");
        if (!ready_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(ready_) << "the keyring daemon did not come up; see " << log;
}

SecretService::~SecretService() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace testing_support
