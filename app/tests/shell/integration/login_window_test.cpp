// The CRM login in the real login window: the user logs in on the CRM stand-in's page inside the web view,
// the key is created with the window's session cookie and kept in a real Secret Service, and the window's
// cookies are gone with it. Its pages reach neither a command nor the "playback" scheme.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <list>

#include "quillmoor_lib/backend/login_flow.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "recorder_core/backend/backend_login.hpp"
#include "recorder_core/secrets/platform/linux/secret_service_store.hpp"
#include "support/capture_sink.hpp"
#include "support/gtk_loop.hpp"
#include "support/integration/backend_stand_in.hpp"
#include "support/secret_service.hpp"
#include "support/shell_fixture.hpp"

namespace {

using recorder_core::secrets::SecretServiceStore;
using recorder_core::secrets::Service;
using testing_support::BackendStandIn;
using testing_support::evaluate;
using testing_support::run_until;
using testing_support::ShellFixture;

constexpr const char* test_service = "eu.tarnwick.quillmoor.login-window-test";

class LoginWindow : public testing::Test {
  protected:
    explicit LoginWindow(std::string mode = "ok")
        : backend_(std::move(mode)),
          shell_("", {.backend_base_url = backend_.url(),
                      .secrets = std::make_unique<SecretServiceStore>(test_service)}) {}

    WebKitWebView* login_view() { return shell_.desktop().windows().web_view("backend-login"); }

    // Waits until the login window shows the stand-in's login form.
    bool login_form_shown() {
        return run_until([&] {
            WebKitWebView* view = login_view();
            return view != nullptr && !webkit_web_view_is_loading(view) &&
                   evaluate(view, "document.querySelector('form') !== null") == "true";
        });
    }

    // Types the user's name and password into the form and sends it, as the user would.
    void submit_login(const char* password = "geheim") {
        evaluate(login_view(), std::string("document.querySelector('[name=username]').value = 'admin';"
                                           "document.querySelector('[name=password]').value = '") +
                                   password + "'; document.querySelector('button').click();");
    }

    // Starts `count` logins from the main window's page; their answers collect in window.logins.
    void start_page_logins(int count) {
        evaluate(shell_.view("main"), "window.logins = []; for (let i = 0; i < " + std::to_string(count) +
                                          "; i++) window.invoke('backend_login', {}).then(r => "
                                          "window.logins.push(r));");
    }
    std::string page_logins() { return evaluate(shell_.view("main"), "window.logins"); }

    // A login waited for off the UI thread, as an upload waits for it.
    std::future<quillmoor_lib::state::LoginResult>& start_login() {
        return logins_.emplace_back(std::async(
            std::launch::async, [&] { return quillmoor_lib::backend::run_backend_login(shell_.app()); }));
    }

    testing_support::CaptureSink log_;
    testing_support::SecretService keyring_;
    BackendStandIn backend_;
    // Before the shell: a test that fails early still ends, since the shell's end closes the login window and
    // so answers these logins.
    std::list<std::future<quillmoor_lib::state::LoginResult>> logins_;
    ShellFixture shell_;
};

TEST_F(LoginWindow, TheUserLogsInAndEveryWaiterGetsTheOneKey) {
    start_page_logins(2);
    auto& third = start_login();
    ASSERT_TRUE(login_form_shown());
    EXPECT_EQ(std::string(webkit_web_view_get_uri(login_view())), backend_.url("/tarnadm"));
    EXPECT_TRUE(webkit_web_view_is_ephemeral(login_view()));
    submit_login("falsch");  // a wrong password: the form again, no key
    ASSERT_TRUE(run_until(
        [&] { return evaluate(login_view(), "document.getElementById('error') !== null") == "true"; }));
    submit_login();

    ASSERT_TRUE(run_until([&] { return page_logins() == R"([{"ok":null},{"ok":null}])"; })) << page_logins();
    ASSERT_TRUE(
        run_until([&] { return third.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto key = third.get();
    ASSERT_TRUE(key) << key.error();

    // One key, created with the window's session and stored in the Secret Service with its account.
    std::vector<nlohmann::json> creations;
    for (const auto& request : backend_.requests()) {
        if (request["path"] == "/admin/api-keys") {
            creations.push_back(request);
        }
    }
    ASSERT_EQ(creations.size(), 1U);
    const std::string cookie = testing_support::header(creations[0], "Cookie");
    EXPECT_TRUE(cookie.starts_with("tarn_session=")) << cookie;
    EXPECT_EQ(SecretServiceStore(test_service).get(Service::backend), *key);
    auto settings = shell_.state().settings().snapshot();
    EXPECT_EQ(settings.backend_username, "admin");
    EXPECT_EQ(settings.backend_key_base_url, backend_.url());

    // The window is gone, the main page was told.
    ASSERT_TRUE(run_until([&] { return login_view() == nullptr; }));
    ASSERT_TRUE(run_until([&] {
        return evaluate(shell_.view("main"), "JSON.stringify(window.events)").find("backend-changed") !=
               std::string::npos;
    }));

    // A new login window starts logged out: the first one's cookies went with it.
    auto& again = start_login();
    ASSERT_TRUE(login_form_shown());
    // Asked as the login flow asks, from a worker while the UI thread runs its loop.
    auto asked = std::async(std::launch::async, [&] {
        return shell_.app().windows().cookies("backend-login", backend_.url("/admin/api-keys"));
    });
    ASSERT_TRUE(
        run_until([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto cookies = asked.get();
    ASSERT_TRUE(cookies);
    EXPECT_TRUE(cookies->empty());
    gtk_window_close(shell_.desktop().windows().gtk_window("backend-login"));
    ASSERT_TRUE(
        run_until([&] { return again.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(again.get(), std::unexpected("Anmeldung abgebrochen"));

    // Neither the key nor the session reached the log.
    const std::string log = log_.all_text();
    EXPECT_EQ(log.find(*key), std::string::npos);
    EXPECT_EQ(log.find(cookie.substr(std::string("tarn_session=").size())), std::string::npos);
}

TEST_F(LoginWindow, ClosingTheWindowEarlyCancelsEveryWaiterAndStoresNothing) {
    start_page_logins(3);
    ASSERT_TRUE(login_form_shown());
    gtk_window_close(shell_.desktop().windows().gtk_window("backend-login"));
    const std::string cancelled = R"({"err":"Anmeldung abgebrochen"})";
    ASSERT_TRUE(run_until([&] {
        return page_logins() == "[" + cancelled + "," + cancelled + "," + cancelled + "]";
    })) << page_logins();
    EXPECT_EQ(login_view(), nullptr);
    EXPECT_EQ(SecretServiceStore(test_service).get(Service::backend), std::nullopt);
    EXPECT_EQ(shell_.state().settings().snapshot().backend_username, std::nullopt);
}

class LoginWindowKeyCreationFails : public LoginWindow {
  protected:
    LoginWindowKeyCreationFails() : LoginWindow("503") {}
};

TEST_F(LoginWindowKeyCreationFails, ThePagesOfTheLoginWindowReachNothingOfTheHost) {
    start_page_logins(1);
    ASSERT_TRUE(login_form_shown());
    submit_login();
    // The admin page loaded (the key creation failed, so the window stays) and probed the host.
    ASSERT_TRUE(run_until([&] {
        return evaluate(login_view(), "window.hostProbe && window.hostProbe.playback !== undefined") ==
               "true";
    }));
    EXPECT_EQ(evaluate(login_view(), "window.hostProbe.command"), "\"no handler\"");
    EXPECT_TRUE(evaluate(login_view(), "window.hostProbe.playback").starts_with("\"refused: "))
        << evaluate(login_view(), "window.hostProbe.playback");
    // The main page was told why no key came, and the login still waits.
    ASSERT_TRUE(run_until([&] {
        return evaluate(shell_.view("main"), "JSON.stringify(window.events)").find("backend-login-error") !=
               std::string::npos;
    }));
    EXPECT_EQ(page_logins(), "[]");
    gtk_window_close(shell_.desktop().windows().gtk_window("backend-login"));
    ASSERT_TRUE(run_until([&] { return page_logins() == R"([{"err":"Anmeldung abgebrochen"}])"; }));
}

// A certificate nobody trusts, for the stand-in's HTTPS.
class UntrustedCertificate {
  public:
    UntrustedCertificate() {
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
            key().string() + " -out " + certificate().string() + " 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::filesystem::path certificate() const { return dir_ / "cert.pem"; }
    std::filesystem::path key() const { return dir_ / "key.pem"; }

  private:
    testing_support::TempDir dir_;
};

TEST(LoginWindowTls, ACertificateErrorFailsTheLoad) {
    UntrustedCertificate tls;
    BackendStandIn backend("ok", {"--tls-cert", tls.certificate().string(), "--tls-key", tls.key().string()});
    const std::string base = "https://127.0.0.1:" + std::to_string(backend.port());
    std::future<quillmoor_lib::state::LoginResult> login;  // before the shell, whose end answers it
    ShellFixture shell("", {.backend_base_url = base});
    bool failed = false;
    login = std::async(std::launch::async,
                       [&] { return quillmoor_lib::backend::run_backend_login(shell.app()); });
    ASSERT_TRUE(run_until([&] { return shell.desktop().windows().web_view("backend-login") != nullptr; }));
    WebKitWebView* view = shell.desktop().windows().web_view("backend-login");
    g_signal_connect(
        view, "load-failed-with-tls-errors",
        G_CALLBACK(+[](WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
            *static_cast<bool*>(data) = true;
            return FALSE;
        }),
        &failed);
    ASSERT_TRUE(run_until([&] { return failed; }));
    // No request reached the server, and no form was shown.
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_NE(evaluate(view, "document.querySelector('form') !== null"), "true");
    gtk_window_close(shell.desktop().windows().gtk_window("backend-login"));
    ASSERT_TRUE(
        run_until([&] { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(login.get(), std::unexpected("Anmeldung abgebrochen"));
}

}  // namespace
