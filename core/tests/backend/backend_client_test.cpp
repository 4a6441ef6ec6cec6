/*
 * Tests BackendClient's three exchanges (transcript upload, key info and key creation) by giving
 * it a fake HTTP client that returns one scripted answer and records each request it gets. Each
 * parameterized suite passes a status and body through run(), which builds a client, calls one
 * exchange, turns the expected-or-error result into one line of text with outcome(), and checks
 * that exactly one request went out. The tests that follow check the requests that are built
 * (method, address, headers, body, redirects off), that transport failures become an unreachable
 * error carrying the transport's text, and the display text of every BackendError variant.
 */
#include "recorder_core/backend/backend_client.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace recorder_core::backend {
namespace {

using http::HttpError;
using http::HttpRequest;
using http::HttpResponse;
using http::HttpResult;

// Answers every request with one scripted result and keeps the requests it was given.
class ScriptedHttpClient : public http::HttpClient {
  public:
    // The answer is stored once, and each send returns a copy of it, so repeated calls within one
    // test all get the same result.
    explicit ScriptedHttpClient(HttpResult answer) : answer_(std::move(answer)) {}

    // The stop token is ignored. The request is moved into the log so the test can inspect it
    // after the exchange returns.
    HttpResult send(HttpRequest request, std::stop_token) override {
        requests.push_back(std::move(request));
        return answer_;
    }

    // Public so tests read it directly. Entries are kept in call order, which the request-building
    // test relies on when it indexes 0, 1 and 2.
    std::vector<HttpRequest> requests;

  private:
    HttpResult answer_;
};

// Formats an instant with zero offset and a Z suffix, so times compare as UTC text. An input of
// 10:00 at +02:00 comes out as 08:00Z, as the readable key-info case shows.
std::string utc(date_time::Instant instant) {
    return date_time::format_rfc3339({instant, std::chrono::seconds(0)}, date_time::ZeroOffset::Z);
}

// One text per outcome, so that a table row names what it expects in a line.
std::string outcome(const std::expected<std::string, BackendError>& result) {
    // A success reads as "id " plus the id text, so a numeric 42 becomes "id 42".
    return result ? "id " + *result : "error " + result.error().display();
}
std::string outcome(const std::expected<KeyInfo, BackendError>& result) {
    if (!result) {
        return "error " + result.error().display();
    }
    // Joins the five fields with "|" so one string comparison covers all of them. Both times go
    // through utc() so that offsets cannot hide a difference.
    return "info " + result->label + "|" + result->hint + "|" + result->username + "|" +
           utc(result->created_at) + "|" + utc(result->expires_at);
}
std::string outcome(const std::expected<Created, BackendError>& result) {
    return result ? "created " + result->key + "|" + utc(result->expires_at)
                  : "error " + result.error().display();
}

// One table row: the name becomes the gtest case name, status and body form the scripted answer,
// and outcome is the expected text from outcome().
struct StatusCase {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::string outcome;
};

// gtest uses this to print a parameter. Printing only the name keeps long bodies, such as the
// 70,000-deep nesting, out of failure messages.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

// A template, so one helper serves all three exchanges even though their result types differ. The
// outcome() overload is picked by what the exchange returns.
template <class Exchange>
std::string run(const StatusCase& c, Exchange exchange) {
    // The response becomes the successful HttpResult that every send will return.
    auto http = std::make_shared<ScriptedHttpClient>(HttpResponse{c.status, c.body});
    const BackendClient client("https://crm.example", http);
    const std::string result = outcome(exchange(client));
    // Every exchange makes one request. If a 3xx answer led to a second request, the count would
    // exceed one here.
    EXPECT_EQ(http->requests.size(), 1u) << "no second request, no redirect followed";
    return result;
}

// A rejection whose "errors" hold one array nested `depth` deep.
std::string nested_errors(std::size_t depth) {
    // Depth 2 gives {"errors": [[[]]]}, whose single element [[]] is what the rejection text
    // shows.
    return R"({"errors": [)" + std::string(depth, '[') + std::string(depth, ']') + "]}";
}

// Expected texts shared by several suites: the key-invalid text for 401 and the unavailable text
// for 503.
const char* const key_invalid = "error Backend-Schlüssel ungültig oder abgelaufen – bitte neu anmelden.";
const char* const unavailable =
    "error Backend kann die Anmeldung gerade nicht prüfen – bitte später erneut versuchen.";

// ---- upload ----

class UploadStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(UploadStatus, MapsTheAnswer) {
    const auto result =
        run(GetParam(), [](const BackendClient& c) { return c.upload_transcript("k", "doc"); });
    EXPECT_EQ(result, GetParam().outcome);
}

// An id is accepted when it is a number or a non-empty string, and its digits are kept as text. An
// empty string, null, a boolean, a missing id, an empty body, an array, truncated JSON, or bytes
// after a NUL all give the unexpected-answer error with the status. On 400 or 422, the "errors"
// elements are joined with "; ", with strings raw and other values as compact JSON. An empty or
// non-array "errors" falls back to "error", and an unparsable or over-deep body leaves the reason
// empty. Other statuses use "error" only when it is a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadStatus,
    testing::Values(
        StatusCase{"number_id", 201, R"({"id": 42})", "id 42"},
        StatusCase{"large_number_id", 200, R"({"id": 18446744073709551615})", "id 18446744073709551615"},
        StatusCase{"text_id", 201, R"({"id": "tr-7", "extra": true})", "id tr-7"},
        StatusCase{"empty_text_id", 201, R"({"id": ""})",
                   "error Backend-Fehler (HTTP 201): unerwartete Antwort"},
        StatusCase{"null_id", 201, R"({"id": null})", "error Backend-Fehler (HTTP 201): unerwartete Antwort"},
        StatusCase{"boolean_id", 201, R"({"id": true})",
                   "error Backend-Fehler (HTTP 201): unerwartete Antwort"},
        StatusCase{"no_id", 201, R"({"ok": 1})", "error Backend-Fehler (HTTP 201): unerwartete Antwort"},
        StatusCase{"empty_body", 201, "", "error Backend-Fehler (HTTP 201): unerwartete Antwort"},
        StatusCase{"array_body", 204, "[42]", "error Backend-Fehler (HTTP 204): unerwartete Antwort"},
        StatusCase{"not_json", 200, "{\"id\": 7", "error Backend-Fehler (HTTP 200): unerwartete Antwort"},
        StatusCase{"rejected_errors", 422, R"({"errors": ["Text fehlt", 5], "error": "E"})",
                   "error Backend hat das Transkript abgelehnt: Text fehlt; 5"},
        StatusCase{"rejected_error_objects", 422, R"({"errors": [{"field": "text"}, null]})",
                   R"(error Backend hat das Transkript abgelehnt: {"field":"text"}; null)"},
        StatusCase{"rejected_empty_errors", 422, R"({"errors": [], "error": "Zu lang"})",
                   "error Backend hat das Transkript abgelehnt: Zu lang"},
        StatusCase{"rejected_errors_not_array", 400, R"({"errors": "x", "error": "Zu lang"})",
                   "error Backend hat das Transkript abgelehnt: Zu lang"},
        StatusCase{"rejected_not_json", 400, "<html>", "error Backend hat das Transkript abgelehnt: "},
        StatusCase{"rejected_nested_deep_enough", 422, nested_errors(2),
                   "error Backend hat das Transkript abgelehnt: [[]]"},
        StatusCase{"rejected_nested_too_deep", 422, nested_errors(70'000),
                   "error Backend hat das Transkript abgelehnt: "},
        StatusCase{"id_before_a_nul_byte", 201, std::string("{\"id\": 7}\0x", 11),
                   "error Backend-Fehler (HTTP 201): unerwartete Antwort"},
        StatusCase{"key_refused", 401, R"({"error": "Unauthorized"})", key_invalid},
        StatusCase{"redirect_not_followed", 302, "<p>moved</p>", "error Backend-Fehler (HTTP 302)"},
        StatusCase{"forbidden", 403, R"({"error": "Verboten"})", "error Backend-Fehler (HTTP 403): Verboten"},
        StatusCase{"maintenance", 503, R"({"error": "Wartung"})", unavailable},
        StatusCase{"server_error_text", 500, R"({"error": "kaputt"})",
                   "error Backend-Fehler (HTTP 500): kaputt"},
        StatusCase{"server_error_number", 500, R"({"error": 5})", "error Backend-Fehler (HTTP 500)"},
        StatusCase{"not_found", 404, "", "error Backend-Fehler (HTTP 404)"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// ---- key information ----

class KeyInfoStatus : public testing::TestWithParam<StatusCase> {};

// key_info sends only the key, so one lambda covers every row.
TEST_P(KeyInfoStatus, MapsTheAnswer) {
    EXPECT_EQ(run(GetParam(), [](const BackendClient& c) { return c.key_info("k"); }), GetParam().outcome);
}

// The single text for any 200 answer whose body cannot be read as key information.
const char* const info_unreadable = "error Backend-Fehler (HTTP 200): unerwartete Antwort";

// All five fields must be present as strings. A null hint, a missing username, a repeated label, a
// date without an offset, or a numeric date each count as unreadable, while unknown extra members
// are ignored. Times are shifted to UTC (+02:00 moves two hours back), and a .5 fraction is
// printed as .500. Unlike upload, 422 here is a plain HTTP error that carries "error". A 302 is
// handled the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyInfoStatus,
    testing::Values(
        StatusCase{"readable", 200,
                   R"js({"label": "Quillmoor (PC)", "hint": "…ab12", "username": "anna", "unknown": [null],
                       "createdAt": "2026-12-01T10:00:00+02:00", "expiresAt": "2027-03-01T00:30:00.5Z"})js",
                   "info Quillmoor (PC)|…ab12|anna|2026-12-01T08:00:00Z|2027-03-01T00:30:00.500Z"},
        StatusCase{"hint_null", 200,
                   R"({"label": "l", "hint": null, "username": "u", "createdAt": "2026-12-01T10:00:00Z",
                       "expiresAt": "2026-12-01T10:00:00Z"})",
                   info_unreadable},
        StatusCase{"username_missing", 200,
                   R"({"label": "l", "hint": "h", "createdAt": "2026-12-01T10:00:00Z",
                       "expiresAt": "2026-12-01T10:00:00Z"})",
                   info_unreadable},
        StatusCase{"label_twice", 200,
                   R"({"label": "l", "label": "m", "hint": "h", "username": "u",
                       "createdAt": "2026-12-01T10:00:00Z", "expiresAt": "2026-12-01T10:00:00Z"})",
                   info_unreadable},
        StatusCase{"date_without_offset", 200,
                   R"({"label": "l", "hint": "h", "username": "u", "createdAt": "2026-12-01T10:00:00",
                       "expiresAt": "2026-12-01T10:00:00Z"})",
                   info_unreadable},
        StatusCase{"date_not_text", 200,
                   R"({"label": "l", "hint": "h", "username": "u", "createdAt": 1764583200,
                       "expiresAt": "2026-12-01T10:00:00Z"})",
                   info_unreadable},
        StatusCase{"not_json", 200, "", info_unreadable},
        StatusCase{"bad_request_not_rejected", 422, R"({"errors": ["x"], "error": "Ungültig"})",
                   "error Backend-Fehler (HTTP 422): Ungültig"},
        StatusCase{"key_refused", 401, "", key_invalid}, StatusCase{"maintenance", 503, "", unavailable},
        StatusCase{"redirect_not_followed", 302, R"({"error": "Weiter"})",
                   "error Backend-Fehler (HTTP 302): Weiter"},
        StatusCase{"forbidden", 403, "", "error Backend-Fehler (HTTP 403)"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// ---- key creation ----

class CreateKeyStatus : public testing::TestWithParam<StatusCase> {};

// create_key takes the Cookie header value and the key label.
TEST_P(CreateKeyStatus, MapsTheAnswer) {
    const auto result =
        run(GetParam(), [](const BackendClient& c) { return c.create_key("s=1", "Quillmoor"); });
    EXPECT_EQ(result, GetParam().outcome);
}

// Expected text whenever the session behind the cookies is not accepted.
const char* const not_logged_in = "error Nicht beim Backend angemeldet";

// A success needs a non-empty string key and a parsable expiry, which is shifted to UTC (+02:00
// moves back two hours); an extra "id" is ignored. Every status from 300 through 399, and 401,
// means not logged in. 403 gets its own text. Unlike the key-authenticated exchanges, 503 is a
// plain HTTP error here. 422 without "error" gives the bare status, and so does a non-JSON 500
// body.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateKeyStatus,
    testing::Values(
        StatusCase{"created", 201, R"({"key": "crm_1", "expiresAt": "2027-01-01T02:00:00+02:00", "id": 3})",
                   "created crm_1|2027-01-01T00:00:00Z"},
        StatusCase{"empty_key", 200, R"({"key": "", "expiresAt": "2027-01-01T00:00:00Z"})",
                   "error Backend-Fehler (HTTP 200): unerwartete Antwort"},
        StatusCase{"expiry_missing", 200, R"({"key": "crm_1"})",
                   "error Backend-Fehler (HTTP 200): unerwartete Antwort"},
        StatusCase{"expiry_null", 200, R"({"key": "crm_1", "expiresAt": null})",
                   "error Backend-Fehler (HTTP 200): unerwartete Antwort"},
        StatusCase{"expiry_not_a_date", 200, R"({"key": "crm_1", "expiresAt": "morgen"})",
                   "error Backend-Fehler (HTTP 200): unerwartete Antwort"},
        StatusCase{"key_not_text", 201, R"({"key": 5, "expiresAt": "2027-01-01T00:00:00Z"})",
                   "error Backend-Fehler (HTTP 201): unerwartete Antwort"},
        StatusCase{"status_300", 300, "", not_logged_in},
        StatusCase{"redirect_to_login", 302, "", not_logged_in},
        StatusCase{"status_399", 399, "", not_logged_in},
        StatusCase{"unauthorized", 401, R"({"error": "x"})", not_logged_in},
        StatusCase{
            "impersonation", 403, R"({"error": "x"})",
            "error Diese Anmeldung kann keinen Schlüssel erzeugen (z. B. bei Impersonation) – bitte als "
            "Admin selbst anmelden."},
        StatusCase{"bad_request", 400, R"({"error": "Label fehlt"})",
                   "error Backend-Fehler (HTTP 400): Label fehlt"},
        StatusCase{"unprocessable", 422, R"({"errors": ["a"]})", "error Backend-Fehler (HTTP 422)"},
        StatusCase{"maintenance_is_plain_error", 503, R"({"error": "Wartung"})",
                   "error Backend-Fehler (HTTP 503): Wartung"},
        StatusCase{"server_error", 500, "oops", "error Backend-Fehler (HTTP 500)"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// ---- what is sent ----

TEST(BackendClient, BuildsEachRequestOnTheBaseAddressWithoutTrailingSlashes) {
    // The answer is an error because this test only looks at the requests sent, not at the
    // results.
    auto http = std::make_shared<ScriptedHttpClient>(HttpResponse{500, ""});
    // The trailing slashes are dropped, so every address below is built on the base without them.
    const BackendClient client("https://crm.example/crm//", http);
    EXPECT_EQ(client.base_url(), "https://crm.example/crm");
    EXPECT_EQ(client.api_keys_url(), "https://crm.example/crm/admin/api-keys");
    // The login page is the stripped base followed by the login path.
    EXPECT_EQ(client.login_page_url(), "https://crm.example/crm/tarnadm");
    // The client judges pages against its own stripped base.
    EXPECT_FALSE(client.is_past_login("https://crm.example/crm/tarnadm"));
    EXPECT_TRUE(client.is_past_login("https://crm.example/crm/admin"));

    (void)client.upload_transcript("key-1", "Titel: ä\n\n[00:01] Ich: Hallo");
    (void)client.key_info("key-2");
    (void)client.create_key("a=1; b=2", "Quillmoor (PC)");
    // ASSERT rather than EXPECT, so the indexing below cannot go out of range.
    ASSERT_EQ(http->requests.size(), 3u);

    using Headers = std::vector<std::pair<std::string, std::string>>;
    const HttpRequest& upload = http->requests[0];
    EXPECT_EQ(upload.method, http::HttpMethod::Post);
    EXPECT_EQ(upload.url, "https://crm.example/crm/admin/api/phone-transcripts");
    // Headers are compared in exact order. Upload and key info authenticate with the key header;
    // key creation authenticates with the Cookie header instead.
    EXPECT_EQ(upload.headers, (Headers{{"X-Admin-Api-Key", "key-1"}, {"Accept", "application/json"}}));
    ASSERT_TRUE(std::holds_alternative<http::JsonBody>(upload.body));
    // In the expected JSON, the line breaks appear as \n escapes while the ä stays as raw UTF-8.
    EXPECT_EQ(std::get<http::JsonBody>(upload.body).text, R"({"text":"Titel: ä\n\n[00:01] Ich: Hallo"})");
    // Each of the three requests turns redirects off, so a 3xx answer reaches the status mapping
    // instead of being followed.
    EXPECT_FALSE(upload.follow_redirects);

    const HttpRequest& info = http->requests[1];
    EXPECT_EQ(info.method, http::HttpMethod::Get);
    EXPECT_EQ(info.url, "https://crm.example/crm/admin/api/key");
    EXPECT_EQ(info.headers, (Headers{{"X-Admin-Api-Key", "key-2"}, {"Accept", "application/json"}}));
    // A GET with no body at all, not an empty JSON body.
    EXPECT_TRUE(std::holds_alternative<http::EmptyBody>(info.body));
    EXPECT_FALSE(info.follow_redirects);

    const HttpRequest& create = http->requests[2];
    EXPECT_EQ(create.method, http::HttpMethod::Post);
    EXPECT_EQ(create.url, "https://crm.example/crm/admin/api-keys");
    EXPECT_EQ(create.headers, (Headers{{"Cookie", "a=1; b=2"}, {"Accept", "application/json"}}));
    ASSERT_TRUE(std::holds_alternative<http::JsonBody>(create.body));
    // The label is the only member sent.
    EXPECT_EQ(std::get<http::JsonBody>(create.body).text, R"js({"label":"Quillmoor (PC)"})js");
    EXPECT_FALSE(create.follow_redirects);
}

TEST(BackendClient, NoAnswerIsUnreachableWithTheTransportText) {
    // Builds a client whose transport fails with the given error on every request.
    const auto with = [](HttpError error) {
        return BackendClient("https://crm.example",
                             std::make_shared<ScriptedHttpClient>(std::unexpected(error)));
    };
    // The transport error's own display text follows the unreachable prefix unchanged.
    EXPECT_EQ(outcome(with(HttpError::network("Could not resolve host")).upload_transcript("k", "d")),
              "error Backend nicht erreichbar: Netzwerkfehler: Could not resolve host");
    EXPECT_EQ(outcome(with(HttpError::timeout()).key_info("k")),
              "error Backend nicht erreichbar: Zeitüberschreitung");
    EXPECT_EQ(outcome(with(HttpError::network("refused")).create_key("s=1", "Quillmoor")),
              "error Backend nicht erreichbar: Netzwerkfehler: refused");
}

// A Rejected with an empty reason keeps the colon and trailing space. An Http error with empty
// text drops the colon part and shows only the status.
TEST(BackendError, DisplaysEveryVariant) {
    using E = BackendError;
    const std::pair<E, std::string> cases[] = {
        {E{E::NotLoggedIn{}}, "Nicht beim Backend angemeldet"},
        {E{E::LoginCannotCreateKey{}},
         "Diese Anmeldung kann keinen Schlüssel erzeugen (z. B. bei Impersonation) – bitte als Admin selbst "
         "anmelden."},
        {E{E::KeyInvalid{}}, "Backend-Schlüssel ungültig oder abgelaufen – bitte neu anmelden."},
        {E{E::Unavailable{}},
         "Backend kann die Anmeldung gerade nicht prüfen – bitte später erneut versuchen."},
        {E{E::Rejected{""}}, "Backend hat das Transkript abgelehnt: "},
        {E{E::Rejected{"zu kurz"}}, "Backend hat das Transkript abgelehnt: zu kurz"},
        {E{E::Http{"", 502}}, "Backend-Fehler (HTTP 502)"},
        {E{E::Http{"kaputt", 500}}, "Backend-Fehler (HTTP 500): kaputt"},
        {E{E::Unreachable{"Zeitüberschreitung"}}, "Backend nicht erreichbar: Zeitüberschreitung"},
    };
    // Structured bindings give each case's error and its expected display text.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.display(), text);
    }
}

}  // namespace
}  // namespace recorder_core::backend
