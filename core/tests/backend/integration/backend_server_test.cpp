// The CRM client against the local CRM stand-in over real HTTP: what reaches the wire for each exchange,
// that redirects are never followed, how each failure mode of the server ends, and that neither a key nor a
// cookie with a line break can add a header.
#include "recorder_core/backend/backend_client.hpp"
#include "recorder_core/backend/backend_login.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/http/default_http_client.hpp"
#include "support/capture_sink.hpp"
#include "support/local_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace recorder_core::backend {
namespace {

using testing_support::LocalServer;
using testing_support::source_path;
using testing_support::TempDir;

const std::string stored_key = "crm_test_0123456789";
const std::string session = "session-from-the-login-window";

// One run of the stand-in with its request log.
class BackendStandIn {
  public:
    explicit BackendStandIn(std::string mode = "ok")
        : server_(source_path("test_servers/backend_stand_in.py"),
                  {"--mode", std::move(mode), "--key", stored_key, "--session", session, "--log",
                   (dir_ / "requests.jsonl").string()}) {}

    // A "/" is appended to the server's address, so every exchange here also relies on the client
    // stripping trailing slashes.
    BackendClient client() const { return BackendClient(server_.url("/") + "/", http_); }

    // Every request the server received, in order.
    std::vector<nlohmann::json> requests() const {
        // Reads the log again on each call, one JSON object per line, so it reflects every request
        // made so far.
        std::vector<nlohmann::json> lines;
        std::ifstream file(dir_ / "requests.jsonl");
        for (std::string line; std::getline(file, line);) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

  private:
    // Declared before server_ because members are built in declaration order, and the constructor
    // uses this directory for the log path. It is also destroyed after the server.
    TempDir dir_;
    LocalServer server_;
    std::shared_ptr<http::HttpClient> http_ = http::build_http_clients();
};

// The value of a header as received (names compare without case), or "<none>".
std::string header(const nlohmann::json& request, std::string_view name) {
    // The log holds headers as [name, value] pairs, and the first pair whose name matches is
    // returned.
    for (const auto& pair : request["headers"]) {
        // strcasecmp compares the names regardless of ASCII case, as HTTP header names are
        // case-insensitive.
        if (strcasecmp(pair[0].get<std::string>().c_str(), std::string(name).c_str()) == 0) {
            return pair[1].get<std::string>();
        }
    }
    return "<none>";
}

template <class T>
std::string error_text(const std::expected<T, BackendError>& result) {
    // Gives a fixed marker on success, so a failure message can still show what came back.
    return result ? std::string("<no error>") : result.error().display();
}

TEST(BackendServer, UploadSendsTheKeyAndTheDocumentAsJson) {
    BackendStandIn backend;
    const std::string document = "Titel: Anruf\nDatum: 13.12.2026 09:00\n\n[00:01] Ich: Grüß Gott \"ja\"";
    const auto id = backend.client().upload_transcript(stored_key, document);
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(*id, "1");

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& upload = requests[0];
    EXPECT_EQ(upload["method"], "POST");
    EXPECT_EQ(upload["path"], "/admin/api/phone-transcripts");
    EXPECT_EQ(header(upload, "X-Admin-Api-Key"), stored_key);
    EXPECT_EQ(header(upload, "Accept"), "application/json");
    // The JSON body brings a Content-Type, and key authentication sends no Cookie.
    EXPECT_EQ(header(upload, "Content-Type"), "application/json");
    EXPECT_EQ(header(upload, "Cookie"), "<none>");
    // Parsed JSON is compared so key order and escaping style don't matter, while the quotes,
    // umlaut and line breaks must survive intact.
    EXPECT_EQ(nlohmann::json::parse(upload["body"].get<std::string>()), (nlohmann::json{{"text", document}}));
}

TEST(BackendServer, KeyInfoAsksWithTheKeyAndConvertsTimesToUtc) {
    const auto before = std::chrono::system_clock::now();  // the server makes its key when it starts
    BackendStandIn backend;
    const auto info = backend.client().key_info(stored_key);
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->username, "admin");
    EXPECT_EQ(info->label, "Quillmoor (fake)");
    EXPECT_EQ(info->hint, "…6789");
    // The server writes its times at +01:00 to the second; held as instants they lie between its start and
    // the answer, not an hour off.
    using std::chrono::nanoseconds;  // instants count in 128 bits; their differences here fit 64
    // One second of slack either side covers the server writing times only to the second. Reading
    // +01:00 wrongly would shift the time by an hour and fail both bounds.
    EXPECT_GE(nanoseconds(info->created_at - before), -std::chrono::seconds(1));
    EXPECT_LE(nanoseconds(info->created_at - after), std::chrono::seconds(1));
    EXPECT_EQ(nanoseconds(info->expires_at - info->created_at), std::chrono::hours(90 * 24));

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/admin/api/key");
    EXPECT_EQ(header(requests[0], "X-Admin-Api-Key"), stored_key);
    EXPECT_EQ(header(requests[0], "Accept"), "application/json");
    // A GET with no body carries no Content-Type.
    EXPECT_EQ(header(requests[0], "Content-Type"), "<none>");
    EXPECT_EQ(requests[0]["body"], "");
}

TEST(BackendServer, CreateKeySendsTheCookiesAndTheLabelAndTheNewKeyWorks) {
    BackendStandIn backend;
    const BackendClient client = backend.client();
    const std::vector<Cookie> cookies{{"theme", "dark"}, {"tarn_session", session}};
    // key_label trims the spaces around the name before it goes into the label.
    const auto created = client.create_key(cookie_header(cookies), key_label("  Büro-PC "));
    const LoginAttempt attempt = LoginAttempt::from_result(created);
    // The attempt holds Created only on success. On failure, the error text is printed.
    ASSERT_TRUE(std::holds_alternative<Created>(attempt.outcome)) << error_text(created);

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/admin/api-keys");
    // The cookies reach the server in the order they were stored.
    EXPECT_EQ(header(requests[0], "Cookie"), "theme=dark; tarn_session=" + session);
    EXPECT_EQ(header(requests[0], "Accept"), "application/json");
    EXPECT_EQ(header(requests[0], "X-Admin-Api-Key"), "<none>");
    EXPECT_EQ(nlohmann::json::parse(requests[0]["body"].get<std::string>()),
              (nlohmann::json{{"label", "Quillmoor (Büro-PC)"}}));

    // The log was read before this call, so the count above saw only the creation. The new key is
    // then accepted by the same server.
    const auto info = client.key_info(created->key);
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->label, "Quillmoor (Büro-PC)");
    EXPECT_EQ(info->expires_at, created->expires_at);
}

TEST(BackendServer, KeyCreationWithoutLoginIsRedirectedAndNotFollowed) {
    BackendStandIn backend;
    const auto created = backend.client().create_key("tarn_session=unknown", "Quillmoor");
    EXPECT_EQ(LoginAttempt::from_result(created), LoginAttempt{LoginAttempt::NotLoggedIn{}});
    EXPECT_EQ(backend.requests().size(), 1u) << "the redirect to the login page must not be followed";
}

struct ModeCase {
    const char* mode;
    const char* exchange;
    std::string error;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.mode << " " << c.exchange;
}

class ServerMode : public testing::TestWithParam<ModeCase> {};

TEST_P(ServerMode, EndsInTheMappedError) {
    const ModeCase& c = GetParam();
    BackendStandIn backend(c.mode);
    const BackendClient client = backend.client();
    const std::string exchange = c.exchange;
    std::string error;
    // Any exchange other than upload or key_info runs key creation.
    if (exchange == "upload") {
        error = error_text(client.upload_transcript(stored_key, "Titel: x"));
    } else if (exchange == "key_info") {
        error = error_text(client.key_info(stored_key));
    } else {
        error = error_text(client.create_key("tarn_session=" + session, "Quillmoor"));
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(backend.requests().size(), 1u) << "one request, no redirect followed, nothing retried";
}

const std::string key_invalid = "Backend-Schlüssel ungültig oder abgelaufen – bitte neu anmelden.";

// The same server behaviour maps differently by exchange. 401 means an invalid key for
// key-authenticated calls but not logged in for creation, and 422 is a rejection for upload but a
// plain HTTP error for creation. 302 is a plain error for upload but not logged in for creation,
// and 503 is unavailable for key info but a plain HTTP error for creation.
INSTANTIATE_TEST_SUITE_P(
    Modes, ServerMode,
    testing::Values(
        ModeCase{"401-once", "upload", key_invalid}, ModeCase{"401-always", "key_info", key_invalid},
        ModeCase{"401-always", "create_key", "Nicht beim Backend angemeldet"},
        ModeCase{"403", "create_key",
                 "Diese Anmeldung kann keinen Schlüssel erzeugen (z. B. bei Impersonation) – bitte als "
                 "Admin selbst anmelden."},
        ModeCase{"422", "upload", "Backend hat das Transkript abgelehnt: Text fehlt; 5"},
        ModeCase{"422", "create_key", "Backend-Fehler (HTTP 422): Ungültige Anfrage"},
        ModeCase{"302", "upload", "Backend-Fehler (HTTP 302)"},
        ModeCase{"302", "create_key", "Nicht beim Backend angemeldet"},
        ModeCase{"503", "key_info",
                 "Backend kann die Anmeldung gerade nicht prüfen – bitte später erneut versuchen."},
        ModeCase{"503", "create_key", "Backend-Fehler (HTTP 503): Wartung"},
        ModeCase{"malformed", "upload", "Backend-Fehler (HTTP 200): unerwartete Antwort"},
        ModeCase{"malformed", "create_key", "Backend-Fehler (HTTP 200): unerwartete Antwort"}),
    [](const testing::TestParamInfo<ModeCase>& info) {
        // The mode and exchange together name the case, because the same mode appears with several
        // exchanges.
        std::string name = std::string(info.param.mode) + "_" + info.param.exchange;
        // gtest parameter names may not contain "-", so a mode like "401-once" becomes "401_once".
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// The client does not retry: the first call fails with the key-invalid text, and only the caller's
// second call gets through.
TEST(BackendServer, KeyRefusedOnceIsAcceptedOnTheSecondPost) {
    BackendStandIn backend("401-once");
    const BackendClient client = backend.client();
    EXPECT_EQ(error_text(client.upload_transcript(stored_key, "Titel: x")), key_invalid);
    const auto id = client.upload_transcript(stored_key, "Titel: x");
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(*id, "1");
}

TEST(BackendServer, LineBreaksInKeyOrCookieNeverAddAHeader) {
    BackendStandIn backend;
    const BackendClient client = backend.client();
    // A CR LF inside the key must fail in the transport before anything reaches the server.
    const auto upload = client.upload_transcript(stored_key + "\r\nX-Injected: 1", "Titel: x");
    const auto info = client.key_info(stored_key + "\nX-Injected: 1");
    const auto created = client.create_key(
        cookie_header(std::vector<Cookie>{{"tarn_session", session + "\r\nX: 1"}}), "Quillmoor");
    for (const std::string& error : {error_text(upload), error_text(info), error_text(created)}) {
        EXPECT_TRUE(error.starts_with("Backend nicht erreichbar: Netzwerkfehler: ")) << error;
    }
    // The log stays empty, so not even a request line was sent for any of the three calls.
    EXPECT_EQ(backend.requests().size(), 0u) << "nothing may be sent";
    EXPECT_EQ(LoginAttempt::from_result(created).outcome.index(), 2u) << "a failed login attempt";
}

TEST(BackendServer, NoServerIsUnreachable) {
    std::string closed;
    {
        BackendStandIn backend;
        closed = backend.client().base_url();
    }
    const BackendClient client(closed, http::build_http_clients());
    EXPECT_TRUE(
        error_text(client.key_info(stored_key)).starts_with("Backend nicht erreichbar: Netzwerkfehler: "));
}

TEST(BackendServer, TheKeyAndTheCookiesAreNeverLogged) {
    testing_support::CaptureSink capture;
    BackendStandIn backend;
    const BackendClient client = backend.client();
    (void)client.upload_transcript(stored_key, "Titel: x");
    (void)client.key_info(stored_key + "\r\n");
    const auto created = client.create_key("tarn_session=" + session, "Quillmoor");
    ASSERT_TRUE(created);
    (void)client.key_info(created->key);
    const std::string logged = capture.all_text();
    // The configured key, the session cookie and the newly created key must each be absent from
    // everything logged.
    EXPECT_EQ(logged.find(stored_key), std::string::npos) << logged;
    EXPECT_EQ(logged.find(session), std::string::npos) << logged;
    EXPECT_EQ(logged.find(created->key), std::string::npos) << logged;
}

}  // namespace
}  // namespace recorder_core::backend
