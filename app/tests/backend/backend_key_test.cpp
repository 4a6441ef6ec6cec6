// The CRM key and its account fields, and the DeepScript key: the credential store and the settings never
// disagree about whose key is stored.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "quillmoor_lib/backend/backend_key.hpp"
#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/commands/state_commands.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "support/capture_sink.hpp"
#include "support/test_app.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::backend;
using recorder_core::backend::Created;
using recorder_core::backend::KeyInfo;
using recorder_core::secrets::SecretError;
using recorder_core::secrets::Service;
using recorder_core::settings::Settings;
using testing_support::TestApp;
using namespace std::chrono;

// The address the test app is configured with; store_backend_key refuses keys of other servers,
// and current_backend_key compares the stored address against this one.
constexpr std::string_view server = "https://crm.example.invalid";

// A created key named key-1; the tests compare what is read back with created.expires_at.
const Created created{"key-1", sys_days{2025y / January / 31} + 12h};

// Replaces the settings folder with a plain file, so saving settings fails while the credential
// store still works.
void block_settings_folder(TestApp& app) {
    std::filesystem::remove_all(app.settings_path().parent_path());
    std::ofstream(app.settings_path().parent_path()) << "in the way";
}

// The trailing slashes are dropped before the address is compared and stored, and reloading the
// file gives the same settings, so username and address reached the disk.
TEST(BackendKey, StoredWithItsAccountUnderTheNormalisedAddress) {
    TestApp app;
    ASSERT_TRUE(store_backend_key(app.state(), created, "https://crm.example.invalid//", "admin"));
    Settings settings = app.state().settings().snapshot();
    EXPECT_EQ(settings.backend_username, "admin");
    EXPECT_EQ(settings.backend_key_base_url, server);
    EXPECT_EQ(Settings::load(app.settings_path()), settings);
    auto current = current_backend_key(app.state());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->key, "key-1");
    EXPECT_EQ(current->expires_at->instant, created.expires_at);
}

// Another server's address is refused before anything is stored, and a failing credential store
// comes back as a prefixed text; in both cases the settings stay at their defaults.
TEST(BackendKey, RefusalsOfStoring) {
    TestApp app;
    EXPECT_EQ(
        store_backend_key(app.state(), created, "https://other.example.invalid/", std::nullopt).error().text,
        "Der Schlüssel gehört zu einem anderen Server (https://other.example.invalid) und wurde nicht "
        "gespeichert.");
    app.secrets().fail_with(SecretError{"locked"});
    EXPECT_EQ(store_backend_key(app.state(), created, server, std::nullopt).error().text,
              "Backend-Schlüssel konnte nicht gespeichert werden: Schlüsselbund-Fehler: locked");
    EXPECT_EQ(app.state().settings().snapshot(), Settings{});
}

// When the account cannot be saved, the call fails, the secret is gone again and the in-memory
// settings are back to defaults, so neither side names a key the other lacks.
TEST(BackendKey, AKeyWhoseAccountCannotBeSavedIsTakenBackOut) {
    TestApp app;
    block_settings_folder(app);
    auto stored = store_backend_key(app.state(), created, server, "admin");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().text.starts_with("Einstellungen konnten nicht gespeichert werden: "));
    EXPECT_EQ(app.secrets().get(Service::backend), std::nullopt);
    EXPECT_EQ(app.state().settings().snapshot(), Settings{});
}

// A key counts only while its stored address is the configured one, byte for byte.
TEST(BackendKey, AKeyOfAnotherServerIsRemovedWhenRead) {
    // A different host, the same host with a trailing slash (so reading does not normalise), and
    // no address; shown is how the log renders the optional address.
    struct Case {
        const char* name;
        std::optional<std::string> key_server;
        const char* shown;
    };
    for (const Case& c : {
             Case{"another server", "https://old.example.invalid", "Some(\"https://old.example.invalid\")"},
             Case{"this server with a trailing slash", "https://crm.example.invalid/",
                  "Some(\"https://crm.example.invalid/\")"},
             Case{"no server", std::nullopt, "None"},
         }) {
        Settings settings;
        settings.backend_username = "admin";
        settings.backend_key_base_url = c.key_server;
        TestApp app{settings};
        // The key is written straight into the credential store, not through store_backend_key, so
        // settings and store start out disagreeing.
        ASSERT_TRUE(app.secrets().set(Service::backend, "old-key"));
        testing_support::CaptureSink log;
        // The read discards both the secret and the account fields, and logs one info line naming
        // the stored address.
        EXPECT_EQ(current_backend_key(app.state()), std::nullopt) << c.name;
        EXPECT_EQ(app.secrets().get(Service::backend), std::nullopt) << c.name;
        EXPECT_EQ(app.state().settings().snapshot(), Settings{}) << c.name;
        EXPECT_EQ(log.messages("quillmoor_lib::state", spdlog::level::info),
                  std::vector<std::string>{fmt::format(
                      "backend: the stored key belongs to {}, not https://crm.example.invalid: discarding it",
                      c.shown)})
            << c.name;
    }
}

// A read error counts as no key but is not taken for a foreign key: the key is kept and is found
// again once the store works.
TEST(BackendKey, AStoreThatCannotBeReadIsNoKeyAndIsLogged) {
    TestApp app;
    ASSERT_TRUE(store_backend_key(app.state(), created, server, "admin"));
    app.secrets().fail_with(SecretError{"keyring locked"});
    testing_support::CaptureSink log;
    EXPECT_EQ(current_backend_key(app.state()), std::nullopt);
    EXPECT_EQ(log.messages("quillmoor_lib::state", spdlog::level::warn),
              std::vector<std::string>{"the credential store cannot be read for backend: keyring locked"});
    app.secrets().fail_with(std::nullopt);
    EXPECT_TRUE(current_backend_key(app.state())) << "the key was kept";
}

// discard_backend_key_if removes the key only when its argument matches the stored key, and
// returns whether it did.
TEST(BackendKey, DiscardOnlyTheKeyThatWasRefused) {
    TestApp app;
    ASSERT_TRUE(store_backend_key(app.state(), created, server, "admin"));
    EXPECT_EQ(discard_backend_key_if(app.state(), "an older key"), false);
    EXPECT_TRUE(current_backend_key(app.state()));
    EXPECT_EQ(discard_backend_key_if(app.state(), "key-1"), true);
    EXPECT_EQ(current_backend_key(app.state()), std::nullopt);
    EXPECT_EQ(app.state().settings().snapshot(), Settings{});
}

// update_backend_account writes only when the checked values differ, and ignores answers for a key
// that is no longer stored.
TEST(BackendKey, TheAccountIsUpdatedOnlyForTheKeyThatWasChecked) {
    TestApp app;
    ASSERT_TRUE(store_backend_key(app.state(), created, server, "admin"));
    KeyInfo info{.label = "Quillmoor",
                 .hint = "…y-1",
                 .username = "admin",
                 .created_at = {},
                 .expires_at = created.expires_at};

    // The same values: no file is written.
    std::filesystem::remove(app.settings_path());
    // With the file deleted, an unchanged account must not recreate it; its absence afterwards
    // shows nothing was written.
    ASSERT_TRUE(update_backend_account(app.state(), "key-1", info));
    EXPECT_FALSE(std::filesystem::exists(app.settings_path()));

    // A changed username is written through to the file.
    info.username = "renamed";
    ASSERT_TRUE(update_backend_account(app.state(), "key-1", info));
    EXPECT_EQ(Settings::load(app.settings_path()).backend_username, "renamed");

    // A logout came in between the check and its answer.
    ASSERT_TRUE(backend_logout(app.state()));
    // key-1 is gone after the logout, so the late answer still succeeds but leaves the settings at
    // their defaults.
    info.username = "late";
    ASSERT_TRUE(update_backend_account(app.state(), "key-1", info));
    EXPECT_EQ(app.state().settings().snapshot(), Settings{});
}

// set_api_key trims whitespace and clears the entry for a blank key; both commands refuse the
// backend service with the same text, and a store error reaches set_api_key while has_api_key
// answers false.
TEST(ApiKey, TheCommandsTrimStoreAndRefuseTheBackendKey) {
    TestApp app;
    commands::CommandTable commands;
    commands::add_state_commands(commands);
    // Each call gives the command's JSON answer as text, or its error text.
    auto call = [&](std::string_view name, std::string_view args) {
        return commands.call(app.handle(), name, args);
    };
    const std::string managed = "Dieser Schlüssel wird über die Backend-Anmeldung verwaltet";

    // "null" is the JSON answer of a command that returns no value.
    EXPECT_EQ(call("set_api_key", R"({"service":"deepscript","key":"  abc \n"})"), "null");
    EXPECT_EQ(app.secrets().get(Service::deepscript), "abc");
    EXPECT_EQ(call("has_api_key", R"({"service":"deepscript"})"), "true");
    EXPECT_EQ(call("set_api_key", R"({"service":"deepscript","key":"   "})"), "null");
    EXPECT_EQ(call("has_api_key", R"({"service":"deepscript"})"), "false");
    EXPECT_EQ(call("set_api_key", R"({"service":"backend","key":"x"})").error(), managed);
    EXPECT_EQ(call("has_api_key", R"({"service":"backend"})").error(), managed);
    EXPECT_EQ(app.secrets().get(Service::backend), std::nullopt);

    app.secrets().fail_with(SecretError{"locked"});
    EXPECT_EQ(call("set_api_key", R"({"service":"deepscript","key":"abc"})").error(),
              "Schlüsselbund-Fehler: locked");
    EXPECT_EQ(call("has_api_key", R"({"service":"deepscript"})"), "false");
}

}  // namespace
