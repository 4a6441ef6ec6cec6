/*
 * Tests the login helpers. is_past_login decides whether a loaded page has left the login page on
 * the backend's own origin. login_page_url appends the login path, and cookie_pairs and
 * cookie_header join stored cookies. key_label builds a capped label from an optional computer
 * name, and key_needs_login decides from a stored key's expiry against a fixed now.
 * LoginAttempt::from_result sorts each key-creation result into an attempt outcome. Most checks
 * are parameterized tables whose PrintTo prints only the case name.
 */
#include "recorder_core/backend/backend_login.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace recorder_core::backend {
namespace {

using namespace std::chrono_literals;

// base_url is the backend base, page_url the loaded page, and past the expected verdict.
struct PastLoginCase {
    const char* name;
    const char* base_url;
    const char* page_url;
    bool past;
};

void PrintTo(const PastLoginCase& c, std::ostream* os) {
    *os << c.name;
}

class IsPastLogin : public testing::TestWithParam<PastLoginCase> {};

TEST_P(IsPastLogin, JudgesTheLoadedPage) {
    const PastLoginCase& c = GetParam();
    // Both addresses are streamed on failure because the case name alone may not show which pair
    // failed.
    EXPECT_EQ(is_past_login(c.base_url, c.page_url), c.past) << c.base_url << " / " << c.page_url;
}

// The login path must end at a segment boundary, so a longer segment that starts with the same
// letters counts as past. Paths compare by case and without percent-decoding. Dot segments are
// resolved before comparing, while the query, fragment and user info play no part. An empty base
// or a port above 65535 makes any page fail the check.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsPastLogin,
    testing::Values(
        // A base address with a path: only the login below that path (and what lies inside it) is the login.
        PastLoginCase{"base_path_login_page", "https://crm.example/crm", "https://crm.example/crm/tarnadm",
                      false},
        PastLoginCase{"base_path_inside_login", "https://crm.example/crm",
                      "https://crm.example/crm/tarnadm/2fa", false},
        PastLoginCase{"base_path_login_with_slash", "https://crm.example/crm",
                      "https://crm.example/crm/tarnadm/", false},
        PastLoginCase{"base_path_admin", "https://crm.example/crm", "https://crm.example/crm/admin", true},
        PastLoginCase{"base_path_shares_first_letters", "https://crm.example/crm",
                      "https://crm.example/crm/tarnadmin", true},
        PastLoginCase{"base_path_login_without_base_path", "https://crm.example/crm",
                      "https://crm.example/tarnadm", true},
        PastLoginCase{"base_path_trailing_slashes", "https://crm.example/crm//",
                      "https://crm.example/crm/tarnadm", false},
        // A bare host.
        PastLoginCase{"bare_host_login", "https://crm.example", "https://crm.example/tarnadm", false},
        PastLoginCase{"bare_host_root", "https://crm.example", "https://crm.example/", true},
        PastLoginCase{"bare_host_dashboard", "https://crm.example", "https://crm.example/admin/dashboard",
                      true},
        PastLoginCase{"query_and_fragment_ignored", "https://crm.example",
                      "https://crm.example/tarnadm?next=/admin#top", false},
        PastLoginCase{"case_counts_in_paths", "https://crm.example", "https://crm.example/TARNADM", true},
        PastLoginCase{"encoded_letter_is_another_path", "https://crm.example",
                      "https://crm.example/%74arnadm", true},
        PastLoginCase{"dot_segments_resolved", "https://crm.example", "https://crm.example/admin/../tarnadm",
                      false},
        // Origins: scheme, host and port, the default port standing in for a missing one.
        PastLoginCase{"other_host", "https://crm.example", "https://evil.example/admin", false},
        PastLoginCase{"sub_host", "https://crm.example", "https://www.crm.example/admin", false},
        PastLoginCase{"http_instead_of_https", "https://crm.example", "http://crm.example/admin", false},
        PastLoginCase{"other_port", "https://crm.example", "https://crm.example:8443/admin", false},
        PastLoginCase{"explicit_default_port", "https://crm.example", "https://crm.example:443/admin", true},
        PastLoginCase{"explicit_default_port_on_base", "https://crm.example:443", "https://crm.example/admin",
                      true},
        PastLoginCase{"http_default_port", "http://127.0.0.1:80", "http://127.0.0.1/admin", true},
        PastLoginCase{"same_explicit_port", "http://127.0.0.1:8080", "http://127.0.0.1:8080/admin", true},
        PastLoginCase{"host_case_ignored", "https://CRM.example", "https://crm.example/admin", true},
        PastLoginCase{"user_info_plays_no_part", "https://crm.example", "https://user@crm.example/admin",
                      true},
        // Opaque origins and addresses that do not parse match nothing.
        PastLoginCase{"data_address", "https://crm.example", "data:text/html,hello", false},
        PastLoginCase{"file_address", "https://crm.example", "file:///crm.example/admin", false},
        PastLoginCase{"about_blank", "https://crm.example", "about:blank", false},
        PastLoginCase{"unparsable_page", "https://crm.example", "three words here", false},
        PastLoginCase{"empty_page", "https://crm.example", "", false},
        PastLoginCase{"empty_base", "", "https://crm.example/admin", false},
        PastLoginCase{"port_out_of_range", "https://crm.example", "https://crm.example:99999/admin", false}),
    [](const testing::TestParamInfo<PastLoginCase>& info) { return std::string(info.param.name); });

TEST(LoginPageUrl, AppendsTheLoginPathUnchanged) {
    // The path is appended as it is, so an empty base yields just the path with its leading slash.
    EXPECT_EQ(login_page_url("https://crm.example/crm"), "https://crm.example/crm/tarnadm");
    EXPECT_EQ(login_page_url(""), "/tarnadm");
}

// Pairs stay in the given order and are joined with "; ". Values are neither quoted nor escaped,
// so a semicolon or quote passes straight through, and no cookies give an empty string.
TEST(CookieHeader, JoinsPairsInStoreOrderWithoutEscaping) {
    const std::vector<Cookie> two{{"a", "1"}, {"b", "2"}};
    EXPECT_EQ(cookie_pairs(two), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(cookie_header(two), "a=1; b=2");

    const std::vector<Cookie> one{{"session", "x y;\"z\""}};
    EXPECT_EQ(cookie_header(one), "session=x y;\"z\"");
    EXPECT_EQ(cookie_header({}), "");
}

struct KeyLabelCase {
    const char* name;
    // nullopt and blank names are both expected to give the bare app name.
    std::optional<std::string> computer_name;
    std::string label;
};

void PrintTo(const KeyLabelCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyLabel : public testing::TestWithParam<KeyLabelCase> {};

TEST_P(KeyLabel, FormsTheLabel) {
    // Each row's expected label is compared as bytes.
    EXPECT_EQ(key_label(GetParam().computer_name), GetParam().label);
}

// 200 ASCII characters, where bytes equal characters.
const std::string name_of_200 = std::string(100, 'a') + std::string(100, 'b');
// 95 two-byte letters: the cut must count characters, not bytes, and never split one.
const std::string umlauts_95 = [] {
    // Each "ä" adds two bytes, so the string has 95 characters in 190 bytes.
    std::string s;
    for (int i = 0; i < 95; ++i) {
        s += "ä";
    }
    return s;
}();

// The name is trimmed of whitespace, including the ideographic space and the no-break space. A
// name that is absent or becomes empty gives the bare app name. Otherwise the label is the app
// name with the computer name in parentheses. The opening part is 11 characters, so 88 name
// characters plus ")" make exactly 100 and stay. Longer names are cut to 100 characters with no
// closing parenthesis: 89 name characters, which is 178 bytes for the umlauts.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyLabel,
    testing::Values(
        KeyLabelCase{"nothing", std::nullopt, "Quillmoor"}, KeyLabelCase{"empty", "", "Quillmoor"},
        KeyLabelCase{"blanks", "  \t ", "Quillmoor"},
        KeyLabelCase{"unicode_blanks", "\u3000\u00a0", "Quillmoor"},
        KeyLabelCase{"trimmed", "  BUERO-PC \n", "Quillmoor (BUERO-PC)"},
        KeyLabelCase{"inner_blanks_kept", "Büro  PC", "Quillmoor (Büro  PC)"},
        KeyLabelCase{"cut_to_100", name_of_200, "Quillmoor (" + std::string(89, 'a')},
        KeyLabelCase{"cut_counts_characters", umlauts_95, "Quillmoor (" + umlauts_95.substr(0, 89 * 2)},
        KeyLabelCase{"exactly_100_stays", std::string(88, 'x'), "Quillmoor (" + std::string(88, 'x') + ")"}),
    [](const testing::TestParamInfo<KeyLabelCase>& info) { return std::string(info.param.name); });

TEST(KeyLabel, NeverExceeds100Characters) {
    // size() counts bytes, and with ASCII input that equals the character count, so the cut lands
    // at exactly 100.
    EXPECT_EQ(key_label(name_of_200).size(), 100u);
}

using date_time::Instant;
// A fixed instant, so that each expiry case is an exact offset from it.
const Instant now = Instant(std::chrono::sys_days(std::chrono::year(2026) / 12 / 13)) + 9h;

// stored is nullopt when no key is kept; StoredKey holds the key and an optional expiry.
struct NeedsLoginCase {
    const char* name;
    std::optional<StoredKey> stored;
    bool needs_login;
};

void PrintTo(const NeedsLoginCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyNeedsLogin : public testing::TestWithParam<NeedsLoginCase> {};

TEST_P(KeyNeedsLogin, DecidesFromTheExpiry) {
    EXPECT_EQ(key_needs_login(GetParam().stored, now), GetParam().needs_login);
}

// A key needs login when it is absent or expires within 60 seconds inclusive. At exactly now plus
// 60 seconds it needs login, while one nanosecond later it does not. A stored key with no expiry
// never needs login by this rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyNeedsLogin,
    testing::Values(NeedsLoginCase{"no_key", std::nullopt, true},
                    NeedsLoginCase{"no_expiry", StoredKey{"k", std::nullopt}, false},
                    NeedsLoginCase{"expires_in_61s", StoredKey{"k", now + 61s}, false},
                    NeedsLoginCase{"expires_in_60s_and_a_bit", StoredKey{"k", now + 60s + 1ns}, false},
                    NeedsLoginCase{"expires_in_60s", StoredKey{"k", now + 60s}, true},
                    NeedsLoginCase{"expires_now", StoredKey{"k", now}, true},
                    NeedsLoginCase{"expired", StoredKey{"k", now - 24h}, true}),
    [](const testing::TestParamInfo<NeedsLoginCase>& info) { return std::string(info.param.name); });

// Created passes through unchanged, NotLoggedIn stays NotLoggedIn, and LoginCannotCreateKey
// becomes CannotCreateKey carrying its display text. Http and Unreachable errors become Failed
// with their display text.
TEST(LoginAttempt, ConvertsEveryKeyCreationResult) {
    const Created created{"new-key", now + 24h};
    EXPECT_EQ(LoginAttempt::from_result(created), LoginAttempt{created});

    using E = BackendError;
    // Wraps an Http variant as a failed key-creation result.
    const auto from = [](E::Http http) {
        return LoginAttempt::from_result(std::unexpected(E{std::move(http)}));
    };
    EXPECT_EQ(LoginAttempt::from_result(std::unexpected(E{E::NotLoggedIn{}})),
              LoginAttempt{LoginAttempt::NotLoggedIn{}});
    EXPECT_EQ(
        LoginAttempt::from_result(std::unexpected(E{E::LoginCannotCreateKey{}})),
        LoginAttempt{LoginAttempt::CannotCreateKey{
            "Diese Anmeldung kann keinen Schlüssel erzeugen (z. B. bei Impersonation) – bitte als Admin "
            "selbst anmelden."}});
    EXPECT_EQ(from({"", 500}), LoginAttempt{LoginAttempt::Failed{"Backend-Fehler (HTTP 500)"}});
    EXPECT_EQ(from({"kaputt", 500}), LoginAttempt{LoginAttempt::Failed{"Backend-Fehler (HTTP 500): kaputt"}});
    EXPECT_EQ(LoginAttempt::from_result(std::unexpected(E{E::Unreachable{"Zeitüberschreitung"}})),
              LoginAttempt{LoginAttempt::Failed{"Backend nicht erreichbar: Zeitüberschreitung"}});
    // Variants key creation never yields still end the attempt as a failure with their text.
    EXPECT_EQ(LoginAttempt::from_result(std::unexpected(E{E::KeyInvalid{}})),
              LoginAttempt{
                  LoginAttempt::Failed{"Backend-Schlüssel ungültig oder abgelaufen – bitte neu anmelden."}});
}

}  // namespace
}  // namespace recorder_core::backend
