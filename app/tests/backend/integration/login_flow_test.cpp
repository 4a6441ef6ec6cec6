// The CRM login against the CRM stand-in, with the login window played on the recording window host: one
// window and one key for every waiter, which pages finish the login, what each answer of the key creation
// does, and that neither the key nor the cookies reach the log.
#include "quillmoor_lib/backend/login_flow.hpp"
#include "quillmoor_lib/backend/backend_commands.hpp"
#include "quillmoor_lib/backend/backend_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/login_waiters.hpp"
#include "recorder_core/backend/backend_login.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "support/capture_sink.hpp"
#include "support/integration/backend_stand_in.hpp"
#include "support/test_app.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::backend;
using recorder_core::secrets::Service;
using testing_support::BackendStandIn;
using testing_support::eventually;
using testing_support::SentEvent;
using testing_support::TestApp;

class BackendLogin : public testing::Test {
  protected:
    explicit BackendLogin(std::string mode = "ok")
        : backend_(std::move(mode)), app_(std::nullopt, {.backend_base_url = backend_.url() + "/"}) {
        add_backend_commands(commands_);
        ::setenv("COMPUTERNAME", " Empfang-PC ", 1);
    }
    // Unsetting the variable keeps the name from leaking into tests that run later in the same
    // process, such as the `HostName` test.
    ~BackendLogin() override { ::unsetenv("COMPUTERNAME"); }

    // The login command blocks until the window completes or is closed, so it runs on its own
    // thread while the test thread plays the window. A successful command answers "null".
    std::future<commands::CommandAnswer> start_login() {
        return std::async(std::launch::async,
                          [this] { return commands_.call(app_.handle(), "backend_login"); });
    }

    testing_support::RecordingWindowHost& windows() { return *app_.shell().windows; }
    std::vector<SentEvent> backend_changed() const { return app_.shell().events->sent("backend-changed"); }
    // Counts only the requests that open the login window. Later callers produce "focus
    // backend-login" requests instead, so those are not counted.
    std::size_t opened_windows() const {
        std::size_t count = 0;
        for (const auto& request : app_.shell().windows->requests()) {
            count += request.starts_with("open backend-login ") ? 1 : 0;
        }
        return count;
    }

    testing_support::CaptureSink log_;
    BackendStandIn backend_;
    TestApp app_;
    commands::CommandTable commands_;
};

// Three callers join one login: two through the command and one through `run_backend_login`
// directly. One window is opened, the other two callers focus it, and a single login yields one
// key for all three.
TEST_F(BackendLogin, ThreeCallersShareOneWindowAndOneKey) {
    auto first = start_login();
    // Waits for the first window to open before starting the other two callers, so the first
    // caller is the one that opens it and the others find the window already there.
    ASSERT_TRUE(eventually([&] { return opened_windows() == 1; }));
    auto second = start_login();
    // Unlike the command, which answers "null", `run_backend_login` returns the created key
    // itself. That key is used below to check the request headers, the secret store and the log.
    auto third = std::async(std::launch::async, [&] { return run_backend_login(app_.handle()); });
    ASSERT_TRUE(eventually([&] {
        auto requests = windows().requests();
        return std::count(requests.begin(), requests.end(), "focus backend-login") == 2;
    }));
    ASSERT_TRUE(testing_support::log_in(windows(), backend_));

    EXPECT_EQ(first.get(), "null");
    EXPECT_EQ(second.get(), "null");
    auto key = third.get();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(opened_windows(), 1U);
    EXPECT_EQ(windows().requests().front(), "open backend-login " + backend_.url("/tarnadm"));

    // One key, created with the window's cookie and labelled with this computer's name.
    auto requests = backend_.requests();
    // A completed login makes exactly two requests: it creates the key with the session cookie,
    // then asks whose the new key is by sending that key.
    ASSERT_EQ(backend_.request_lines(),
              (std::vector<std::string>{"POST /admin/api-keys", "GET /admin/api/key"}));
    EXPECT_EQ(testing_support::header(requests[0], "Cookie"),
              std::string("tarn_session=") + BackendStandIn::session);
    EXPECT_EQ(nlohmann::json::parse(requests[0]["body"].get<std::string>()),
              nlohmann::json({{"label", "Quillmoor (Empfang-PC)"}}));
    EXPECT_EQ(testing_support::header(requests[1], "X-Admin-Api-Key"), *key);

    // Stored with its account; the window is closed; the page is told. The completion answers the waiters
    // first and then closes the window: its end is what the test waits for.
    ASSERT_TRUE(eventually([&] { return !app_.state().login_waiters().finishing(); }));
    // The secret store holds the same key the direct caller received. The settings record the
    // account "admin", the base URL without its trailing slash, and an expiry time.
    EXPECT_EQ(app_.secrets().get(Service::backend), *key);
    auto settings = app_.state().settings().snapshot();
    EXPECT_EQ(settings.backend_username, "admin");
    EXPECT_EQ(settings.backend_key_base_url, backend_.url());
    EXPECT_TRUE(settings.backend_key_expires_at.has_value());
    EXPECT_EQ(windows().requests().back(), "destroy backend-login");
    // One "backend-changed" event goes to the "main" window with "null" as its payload.
    EXPECT_EQ(backend_changed(), (std::vector<SentEvent>{{"main", "backend-changed", "null"}}));
    EXPECT_EQ(log_.messages("quillmoor_lib::backend", spdlog::level::info),
              std::vector<std::string>{"backend: logged in, key stored"});
    // Neither the key nor the session cookie value may appear anywhere in the captured log text,
    // at any level.
    EXPECT_EQ(log_.all_text().find(*key), std::string::npos);
    EXPECT_EQ(log_.all_text().find(BackendStandIn::session), std::string::npos);
}

TEST_F(BackendLogin, ClosingTheWindowEarlyCancelsEveryWaiterAndStoresNothing) {
    auto first = start_login();
    ASSERT_TRUE(eventually([&] { return windows().hooks("backend-login").has_value(); }));
    auto second = start_login();
    // Waits until the second caller's focus request is the last one, so that caller has joined
    // before the window is destroyed.
    ASSERT_TRUE(eventually([&] { return windows().requests().back() == "focus backend-login"; }));
    ASSERT_TRUE(windows().destroy("backend-login"));  // the user closes it
    EXPECT_EQ(first.get(), std::unexpected("Anmeldung abgebrochen"));
    EXPECT_EQ(second.get(), std::unexpected("Anmeldung abgebrochen"));
    EXPECT_TRUE(backend_.requests().empty());
    EXPECT_EQ(app_.secrets().get(Service::backend), std::nullopt);
    EXPECT_TRUE(backend_changed().empty());
}

// With a valid session cookie present, none of these pages starts a completion: the login page
// itself with and without a trailing slash, its two-factor page, and pages of other hosts.
TEST_F(BackendLogin, OnlyAPageOfTheServerPastTheLoginFinishesIt) {
    auto login = start_login();
    ASSERT_TRUE(eventually([&] { return windows().hooks("backend-login").has_value(); }));
    // The cookie is set first, so a missing cookie cannot be why nothing happens.
    windows().set_cookies({{"tarn_session", BackendStandIn::session}});
    auto hooks = *windows().hooks("backend-login");
    for (const std::string& page :
         {backend_.url("/tarnadm"), backend_.url("/tarnadm/"), backend_.url("/tarnadm/two-factor"),
          std::string("http://localhost:1/admin"), std::string("https://example.invalid/admin")}) {
        hooks.page_loaded(page);
    }
    // A completion would have asked the stand-in; give a started one the time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(backend_.requests().empty());
    // The waiting login still ends with the cancel text once the window is destroyed.
    ASSERT_TRUE(windows().destroy("backend-login"));
    EXPECT_EQ(login.get(), std::unexpected("Anmeldung abgebrochen"));
}

// Five loads of a page past the login, one after another, must create exactly one key. Before
// that, a completion with nobody waiting must send nothing.
TEST_F(BackendLogin, PagesInQuickSuccessionCreateOneKey) {
    // Nobody waits: a page past the login creates nothing.
    finish_backend_login(app_.handle(), backend_client(app_.handle()));
    EXPECT_TRUE(backend_.requests().empty());

    auto login = start_login();
    ASSERT_TRUE(eventually([&] { return windows().hooks("backend-login").has_value(); }));
    windows().set_cookies({{"tarn_session", BackendStandIn::session}});
    auto hooks = *windows().hooks("backend-login");
    for (int i = 0; i < 5; ++i) {
        hooks.page_loaded(backend_.url("/admin"));
    }
    EXPECT_EQ(login.get(), "null");
    // Waits for any running completion to end before counting, so a second key creation started
    // late would still show in the request lines.
    ASSERT_TRUE(eventually([&] { return !app_.state().login_waiters().finishing(); }));
    auto lines = backend_.request_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST /admin/api-keys"), 1)
        << testing::PrintToString(lines);
}

TEST_F(BackendLogin, WithoutCookiesTheWindowStaysAndTheNextPageTriesAgain) {
    auto login = start_login();
    ASSERT_TRUE(eventually([&] { return windows().hooks("backend-login").has_value(); }));
    windows().hooks("backend-login")->page_loaded(backend_.url("/admin"));
    ASSERT_TRUE(eventually([&] { return !app_.state().login_waiters().finishing(); }));
    EXPECT_TRUE(backend_.requests().empty());
    // A zero wait returning `timeout` shows the future is still pending, meaning the caller has
    // not been answered.
    EXPECT_EQ(login.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // A stale session: the stand-in redirects to the login, which is no failure to report.
    windows().set_cookies({{"tarn_session", "expired"}});
    windows().hooks("backend-login")->page_loaded(backend_.url("/admin"));
    ASSERT_TRUE(eventually([&] { return backend_.requests().size() == 1; }));
    ASSERT_TRUE(eventually([&] { return !app_.state().login_waiters().finishing(); }));
    EXPECT_TRUE(app_.shell().events->sent().empty());

    ASSERT_TRUE(testing_support::log_in(windows(), backend_));
    EXPECT_EQ(login.get(), "null");
}

// When the host cannot read the cookies, the page receives a "backend-login-error" event carrying
// the host's reason and a request to reload. The login keeps waiting and completes after a later
// successful login.
TEST_F(BackendLogin, UnreadableCookiesAreShownAndTheLoginGoesOn) {
    auto login = start_login();
    ASSERT_TRUE(eventually([&] { return windows().hooks("backend-login").has_value(); }));
    // From here on the window host fails with this error. Reading the cookies is the step that
    // fails, as the event text shows.
    windows().fail_with(state::ShellError{state::ShellError::Kind::failed, "Speicher gesperrt"});
    windows().hooks("backend-login")->page_loaded(backend_.url("/admin"));
    ASSERT_TRUE(eventually([&] { return !app_.shell().events->sent("backend-login-error").empty(); }));
    EXPECT_EQ(
        app_.shell().events->sent("backend-login-error"),
        (std::vector<SentEvent>{{"main", "backend-login-error",
                                 R"({"message":"Anmeldedaten nicht lesbar: Speicher gesperrt – bitte die )"
                                 R"(Seite im Anmeldefenster neu laden"})"}}));
    // Clearing the failure before logging in lets the next page read the cookies normally.
    windows().fail_with(std::nullopt);
    ASSERT_TRUE(eventually([&] { return !app_.state().login_waiters().finishing(); }));
    ASSERT_TRUE(testing_support::log_in(windows(), backend_));
    EXPECT_EQ(login.get(), "null");
}

// When the window cannot be opened, the command answers at once, without a thread, with the
// shell's reason, and logs it once at error level. The next login opens a window as usual, so the
// failed open leaves no waiter behind.
TEST_F(BackendLogin, AWindowThatCannotBeOpenedAnswersWithTheShellsError) {
    windows().fail_with(state::ShellError{state::ShellError::Kind::failed, "keine Anzeige"});
    EXPECT_EQ(commands_.call(app_.handle(), "backend_login"),
              std::unexpected("Anmeldefenster konnte nicht geöffnet werden: keine Anzeige"));
    EXPECT_EQ(log_.messages("quillmoor_lib::backend", spdlog::level::err),
              std::vector<std::string>{"backend: could not open the login window: keine Anzeige"});
    windows().fail_with(std::nullopt);
    auto again = start_login();  // the next login opens a window again
    ASSERT_TRUE(testing_support::log_in(windows(), backend_));
    EXPECT_EQ(again.get(), "null");
}

// `on_key_refused` drops the stored key only when the refused key is that stored key. A refusal of
// another key keeps "old-key", sends no event and logs that the key was already replaced. Refusing
// "old-key" removes it and sends one "backend-changed".
TEST_F(BackendLogin, ARefusedKeyIsForgottenUnlessReplaced) {
    ASSERT_TRUE(store_backend_key(app_.state(), {"old-key", {}}, backend_.url(), "admin"));
    on_key_refused(app_.handle(), "other-key");
    EXPECT_EQ(app_.secrets().get(Service::backend), "old-key");
    EXPECT_TRUE(backend_changed().empty());

    on_key_refused(app_.handle(), "old-key");
    EXPECT_EQ(app_.secrets().get(Service::backend), std::nullopt);
    EXPECT_EQ(backend_changed().size(), 1U);
    EXPECT_EQ(log_.messages("quillmoor_lib::backend", spdlog::level::info),
              (std::vector<std::string>{"backend: the refused key was already replaced",
                                        "backend: the key was refused, discarded it"}));
}

class BackendLoginRefused : public BackendLogin {
  protected:
    BackendLoginRefused() : BackendLogin("403") {}
};

// A login that is refused the key creation ends every waiter with the refusal text and still
// closes the window afterwards. No key is stored and no event is sent.
TEST_F(BackendLoginRefused, ALoginThatMayNotCreateKeysEndsWithTheServersWord) {
    auto login = start_login();
    ASSERT_TRUE(testing_support::log_in(windows(), backend_));
    EXPECT_EQ(login.get(), std::unexpected("Diese Anmeldung kann keinen Schlüssel erzeugen (z. B. bei "
                                           "Impersonation) – bitte als Admin selbst anmelden."));
    // The window closes after the waiters are answered.
    ASSERT_TRUE(eventually([&] { return !app_.state().login_waiters().finishing(); }));
    EXPECT_EQ(windows().requests().back(), "destroy backend-login");
    EXPECT_TRUE(backend_changed().empty());
    EXPECT_EQ(app_.secrets().get(Service::backend), std::nullopt);
}

// In the "503" mode the key creation fails with a server error.
class BackendLoginFailing : public BackendLogin {
  protected:
    BackendLoginFailing() : BackendLogin("503") {}
};

// A failed key creation is shown to the page as an event and logged as a warning, but the login
// keeps waiting with its window open. Only closing the window ends it, with the cancel text.
TEST_F(BackendLoginFailing, AFailedKeyCreationIsShownAndTheLoginGoesOn) {
    auto login = start_login();
    ASSERT_TRUE(testing_support::log_in(windows(), backend_));
    ASSERT_TRUE(eventually([&] { return !app_.shell().events->sent("backend-login-error").empty(); }));
    EXPECT_EQ(
        app_.shell().events->sent("backend-login-error"),
        (std::vector<SentEvent>{
            {"main", "backend-login-error",
             R"({"message":"Backend-Fehler (HTTP 503): Wartung – bitte die Seite im Anmeldefenster neu laden"})"}}));
    EXPECT_EQ(
        log_.messages("quillmoor_lib::backend", spdlog::level::warn),
        std::vector<std::string>{"backend: creating the key failed: Backend-Fehler (HTTP 503): Wartung"});
    EXPECT_EQ(login.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(windows().hooks("backend-login").has_value());
    ASSERT_TRUE(windows().destroy("backend-login"));
    EXPECT_EQ(login.get(), std::unexpected("Anmeldung abgebrochen"));
}

// In the "503-key-info" mode the second request, which asks whose the key is, fails.
class BackendLoginOwnerUnknown : public BackendLogin {
  protected:
    BackendLoginOwnerUnknown() : BackendLogin("503-key-info") {}
};

// When the key owner cannot be learned, the key is still stored and the login succeeds. The
// username stays empty, the base URL is recorded, and a warning carries the server's text.
TEST_F(BackendLoginOwnerUnknown, TheKeyIsStoredWithoutAUserName) {
    auto login = start_login();
    ASSERT_TRUE(testing_support::log_in(windows(), backend_));
    auto answer = login.get();
    ASSERT_EQ(answer, "null");
    EXPECT_TRUE(app_.secrets().get(Service::backend).has_value());
    EXPECT_EQ(app_.state().settings().snapshot().backend_username, std::nullopt);
    EXPECT_EQ(app_.state().settings().snapshot().backend_key_base_url, backend_.url());
    EXPECT_EQ(
        log_.messages("quillmoor_lib::backend", spdlog::level::warn),
        std::vector<std::string>{
            "backend: could not ask whose the new key is: Backend kann die Anmeldung gerade nicht prüfen – "
            "bitte später erneut versuchen."});
}

// `host_name` treats a value of only blanks as no name and trims tabs, spaces and newlines from
// both ends while keeping inner blanks. For example, "\tBüro 3 \n" becomes "Büro 3".
TEST(HostName, BlanksInTheFirstSourceGiveNoName) {
    ::setenv("COMPUTERNAME", "   ", 1);
    EXPECT_EQ(host_name(), std::nullopt);
    ::setenv("COMPUTERNAME", "\tBüro 3 \n", 1);
    EXPECT_EQ(host_name(), "Büro 3");
    ::unsetenv("COMPUTERNAME");
}

}  // namespace
