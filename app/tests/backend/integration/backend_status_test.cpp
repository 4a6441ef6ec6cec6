// The "Backend" card's commands against the CRM stand-in: the status of the stored key in each answer of the
// server, the server's addresses, the key page, and the logout.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillmoor_lib/backend/backend_commands.hpp"
#include "quillmoor_lib/backend/backend_key.hpp"
#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "support/capture_sink.hpp"
#include "support/integration/backend_stand_in.hpp"
#include "support/test_app.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::backend;
using namespace std::chrono;
using recorder_core::secrets::Service;
using testing_support::BackendStandIn;
using testing_support::SentEvent;
using testing_support::TestApp;

// Wires a test app to backend_ in the given answer mode and registers the backend commands; log_
// is declared first, so it is built first and captures for the fixture's whole life.
class BackendCard : public testing::Test {
  protected:
    // mode picks how backend_ answers; the app's backend_base_url is backend_'s own address.
    explicit BackendCard(std::string mode = "ok")
        : backend_(std::move(mode)), app_(std::nullopt, {.backend_base_url = backend_.url()}) {
        add_backend_commands(commands_);
    }

    // Stores the key with username alt, unlike the admin the server reports, so a test can tell
    // whether the account came from the server or from the settings.
    void store_key(const std::string& key) {
        ASSERT_TRUE(
            store_backend_key(app_.state(), {key, sys_days{2030y / January / 1}}, backend_.url(), "alt"));
    }
    // A failed call is recorded as a test failure and yields a null JSON value, so the test goes
    // on and its checks fail instead.
    nlohmann::json status() {
        auto answer = commands_.call(app_.handle(), "backend_status");
        EXPECT_TRUE(answer) << answer.error();
        return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
    }

    testing_support::CaptureSink log_;
    BackendStandIn backend_;
    TestApp app_;
    commands::CommandTable commands_;
};

// With no key stored the status answers reachable at once, and backend_ receives no request.
TEST_F(BackendCard, WithoutAKeyTheServerIsNotAsked) {
    EXPECT_EQ(status(), nlohmann::json::parse(
                            R"({"logged_in":false,"username":null,"expires_at":null,"reachable":true})"));
    EXPECT_TRUE(backend_.requests().empty());
}

// A valid key costs one GET of the key route; the server's username and expiry replace the stored
// ones, and the answer's expiry is the stored instant as RFC 3339 with Z.
TEST_F(BackendCard, AConfirmedKeyBringsTheAccountUpToDate) {
    store_key(BackendStandIn::valid_key);
    auto answer = status();
    EXPECT_EQ(answer["logged_in"], true);
    EXPECT_EQ(answer["username"], "admin");
    EXPECT_EQ(answer["reachable"], true);
    ASSERT_TRUE(answer["expires_at"].is_string());
    auto settings = app_.state().settings().snapshot();
    EXPECT_EQ(settings.backend_username, "admin");
    EXPECT_EQ(recorder_core::date_time::format_rfc3339(*settings.backend_key_expires_at,
                                                       recorder_core::date_time::ZeroOffset::Z),
              answer["expires_at"]);
    EXPECT_EQ(backend_.request_lines(), std::vector<std::string>{"GET /admin/api/key"});
}

// A refused key is discarded and logged at info, but no backend-changed event is sent, unlike a
// logout.
TEST_F(BackendCard, ARefusedKeyIsRemovedWithoutAnEvent) {
    store_key("crm_unknown_key");
    EXPECT_EQ(status(), nlohmann::json::parse(
                            R"({"logged_in":false,"username":null,"expires_at":null,"reachable":true})"));
    EXPECT_EQ(app_.secrets().get(Service::backend), std::nullopt);
    EXPECT_EQ(app_.state().settings().snapshot().backend_username, std::nullopt);
    EXPECT_TRUE(app_.shell().events->sent().empty());
    EXPECT_EQ(log_.messages("quillmoor_lib::backend", spdlog::level::info),
              std::vector<std::string>{"backend: the stored key was refused, discarding it"});
}

// A separate app whose base address has a path and trailing slashes; both addresses come out
// trimmed, and the key page goes to the shell's URL opener.
TEST_F(BackendCard, TheServerAddresses) {
    TestApp trailing(std::nullopt, {.backend_base_url = "https://crm.example.invalid/base//"});
    EXPECT_EQ(
        commands_.call(trailing.handle(), "backend_server"),
        R"({"base_url":"https://crm.example.invalid/base","keys_url":"https://crm.example.invalid/base/admin/api-keys"})");
    EXPECT_EQ(commands_.call(trailing.handle(), "open_backend_keys_page"), "null");
    EXPECT_EQ(trailing.shell().urls->opened(),
              std::vector<std::string>{"https://crm.example.invalid/base/admin/api-keys"});
}

// Each logout that succeeds sends backend-changed to the main window, even without a key; a store
// that refuses returns its text and sends nothing.
TEST_F(BackendCard, LogoutForgetsTheKeyAndTellsTheMainWindow) {
    store_key(BackendStandIn::valid_key);
    EXPECT_EQ(commands_.call(app_.handle(), "backend_logout"), "null");
    EXPECT_EQ(app_.secrets().get(Service::backend), std::nullopt);
    EXPECT_EQ(app_.state().settings().snapshot().backend_key_base_url, std::nullopt);
    // Without a key it succeeds all the same.
    EXPECT_EQ(commands_.call(app_.handle(), "backend_logout"), "null");
    EXPECT_EQ(app_.shell().events->sent(),
              std::vector<SentEvent>(2, SentEvent{"main", "backend-changed", "null"}));
    // A credential store that refuses: the text, and no event.
    app_.shell().events->clear();
    app_.secrets().fail_with(recorder_core::secrets::SecretError{"gesperrt"});
    EXPECT_EQ(
        commands_.call(app_.handle(), "backend_logout"),
        std::unexpected("Backend-Schlüssel konnte nicht entfernt werden: Schlüsselbund-Fehler: gesperrt"));
    EXPECT_TRUE(app_.shell().events->sent().empty());
}

// The same fixture with backend_ in mode 503.
class BackendCardUnavailable : public BackendCard {
  protected:
    BackendCardUnavailable() : BackendCard("503") {}
};

// When the server cannot check, key and account stay: logged_in is true with reachable false,
// username and expiry come from the settings, and the server's text is logged at info.
TEST_F(BackendCardUnavailable, TheLastKnownAccountIsShownAndTheKeyStays) {
    store_key(BackendStandIn::valid_key);
    auto answer = status();
    EXPECT_EQ(answer["logged_in"], true);
    EXPECT_EQ(answer["username"], "alt");
    EXPECT_EQ(answer["reachable"], false);
    EXPECT_EQ(recorder_core::date_time::parse_rfc3339(answer["expires_at"].get<std::string>())->instant,
              sys_days{2030y / January / 1});
    EXPECT_EQ(app_.secrets().get(Service::backend), BackendStandIn::valid_key);
    EXPECT_EQ(
        log_.messages("quillmoor_lib::backend", spdlog::level::info),
        std::vector<std::string>{"backend: could not check the stored key: Backend kann die Anmeldung gerade "
                                 "nicht prüfen – bitte später erneut versuchen."});
}

}  // namespace
