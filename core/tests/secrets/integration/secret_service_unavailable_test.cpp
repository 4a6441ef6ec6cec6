// The credential store when no Secret Service can be reached: the session bus address points at nothing.
// A program of its own, because GLib keeps the first bus connection of a process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "recorder_core/base/logging.hpp"
#include "recorder_core/secrets/platform/linux/secret_service_store.hpp"

namespace {

using recorder_core::secrets::SecretServiceStore;
using recorder_core::secrets::Service;

TEST(SecretServiceUnavailable, FailsWithoutFallback) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus", 1);
    ::unsetenv("DISPLAY");  // no bus may be started on demand either
    recorder_core::logging::CaptureSink log;
    SecretServiceStore store;

    EXPECT_EQ(store.get(Service::deepscript), std::nullopt);
    const std::string prefix = "Schlüsselbund-Fehler: Couldn't access platform secure storage: ";
    auto read = store.read(Service::deepscript);
    ASSERT_FALSE(read) << "an unreachable store is told apart from a missing secret";
    EXPECT_TRUE(read.error().display().starts_with(prefix)) << read.error().display();
    auto set = store.set(Service::deepscript, "unreachable-secret");
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().display().starts_with(prefix)) << set.error().display();
    auto removed = store.remove(Service::backend);
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().display().starts_with(prefix)) << removed.error().display();

    store.remove_unused_keyring_entry();
    auto lines = log.messages("recorder_core::secrets", spdlog::level::info);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(
        "could not remove the unused keyring entry anthropic: Couldn't access platform secure storage: "))
        << lines[0];
    EXPECT_EQ(log.all_text().find("unreachable-secret"), std::string::npos);
}

}  // namespace
