/*
 * prepare_settings_update checks a record sent from the settings page against its limits and
 * returns either the first broken rule as a German message or the record to save. In that record
 * the vocabulary is normalised, and the language, backend user name, key expiry and key base URL
 * are taken from `current` instead of the page. validate_language accepts only the five listed
 * codes, matched exactly.
 */
#include "recorder_core/settings/settings_update.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using recorder_core::settings::prepare_settings_update;
using recorder_core::settings::Settings;
using recorder_core::settings::validate_language;

// Turns the result into one string: "<ok>" for an accepted update, otherwise the refusal message,
// so each case compares a single value.
std::string message_of(const Settings& current, Settings from_page) {
    auto next = prepare_settings_update(current, std::move(from_page));
    return next ? std::string("<ok>") : next.error();
}

// Gives "Begriff 0" to "Begriff N-1", all distinct even under case folding.
std::vector<std::string> numbered_terms(int count) {
    std::vector<std::string> terms;
    for (int i = 0; i < count; ++i) {
        terms.push_back("Begriff " + std::to_string(i));
    }
    return terms;
}

TEST(SettingsUpdate, LimitsInTheirOrder) {
    // "Größenänderungsüberprüfung" is 26 characters, 5 of them two bytes in UTF-8. With 34 "x" it
    // is 60 characters but 65 bytes, so the limit on a term is counted in characters.
    const std::string sixty_with_umlauts = "Größenänderungsüberprüfung" + std::string(34, 'x');  // 60 chars
    ASSERT_GT(sixty_with_umlauts.size(), 60u);

    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        std::string message;
    };
    // The ranges are start 1–30 s, end 3–120 s and retention 1–3650 days, each bound included.
    // With start 31 and end 2 only the start message comes back, so start is checked before end.
    // The term count is taken after duplicates are removed: 200 terms plus "BEGRIFF 7" pass, 201
    // distinct terms fail.
    const Case cases[] = {
        {"defaults", [](Settings&) {}, "<ok>"},
        {"start 0", [](Settings& s) { s.start_after_secs = 0; }, "Start nach: 1–30 Sekunden"},
        {"start 31 and end 2: only the first rule",
         [](Settings& s) {
             s.start_after_secs = 31;
             s.end_after_secs = 2;
         },
         "Start nach: 1–30 Sekunden"},
        {"end 2", [](Settings& s) { s.end_after_secs = 2; }, "Ende nach: 3–120 Sekunden"},
        {"end 121", [](Settings& s) { s.end_after_secs = 121; }, "Ende nach: 3–120 Sekunden"},
        {"upper bounds inclusive",
         [](Settings& s) {
             s.start_after_secs = 30;
             s.end_after_secs = 3;
             s.retention_days = 3650;
         },
         "<ok>"},
        {"lower bounds inclusive",
         [](Settings& s) {
             s.start_after_secs = 1;
             s.end_after_secs = 120;
             s.retention_days = 1;
         },
         "<ok>"},
        {"retention 0", [](Settings& s) { s.retention_days = 0; }, "Aufbewahrung: 1–3650 Tage"},
        {"retention 3651", [](Settings& s) { s.retention_days = 3651; }, "Aufbewahrung: 1–3650 Tage"},
        {"model premium_jade", [](Settings& s) { s.deepscript_model = "premium_jade"; }, "<ok>"},
        {"model Premium", [](Settings& s) { s.deepscript_model = "Premium"; },
         "Transkriptionsmodell: nur premium oder premium_jade möglich"},
        {"201 terms, two equal but for case",
         [](Settings& s) {
             s.vocabulary = numbered_terms(200);
             s.vocabulary.push_back("BEGRIFF 7");
         },
         "<ok>"},
        {"201 distinct terms", [](Settings& s) { s.vocabulary = numbered_terms(201); },
         "Vokabular: höchstens 200 Begriffe"},
        {"term of 60 characters with umlauts", [&](Settings& s) { s.vocabulary = {sixty_with_umlauts}; },
         "<ok>"},
        {"first of several long terms, trimmed",
         [&](Settings& s) {
             // After trimming, the second term is 61 characters and is named in the message
             // without its blanks. The third term, 70 characters, goes unreported because only the
             // first fault is returned.
             s.vocabulary = {"kurz", "  " + sixty_with_umlauts + "ä  ", std::string(70, 'y')};
         },
         "Vokabular: „" + sixty_with_umlauts + "ä“ ist länger als 60 Zeichen"},
        {"blanks around a term do not count",
         [&](Settings& s) { s.vocabulary = {" \t" + sixty_with_umlauts + " "}; }, "<ok>"},
        {"no limit on the other fields",
         [](Settings& s) {
             // A 1000-character device name, an empty allowlist and the unknown language "xx" all
             // pass. The page's language is not checked here because the result takes the language
             // from `current`.
             s.allowlist = {};
             s.mic_device = std::string(1000, 'm');
             s.autostart = false;
             s.language = "xx";
         },
         "<ok>"},
    };
    for (const Case& c : cases) {
        Settings page;
        c.change(page);
        EXPECT_EQ(message_of(Settings{}, page), c.message) << c.name;
    }
}

TEST(SettingsUpdate, KeepsTheFieldsThePageDoesNotOwn) {
    Settings current;
    current.language = "de";
    current.backend_username = "anna";
    current.backend_key_expires_at =
        recorder_core::date_time::parse_rfc3339("2026-05-01T10:00:00+02:00").value();
    current.backend_key_base_url = "https://crm.example";

    Settings page;
    page.language = "fr";
    page.autostart = false;
    // " Moin " and "moin" collapse into "Moin", and "" is dropped, giving {"Moin", "Servus"}.
    page.vocabulary = {" Moin ", "moin", "", "Servus"};

    auto next = prepare_settings_update(current, page);
    ASSERT_TRUE(next) << next.error();
    Settings expected = page;
    expected.vocabulary = {"Moin", "Servus"};
    expected.language = "de";
    expected.backend_username = current.backend_username;
    expected.backend_key_expires_at = current.backend_key_expires_at;
    expected.backend_key_base_url = current.backend_key_base_url;
    EXPECT_EQ(*next, expected);

    // A refusal hands back nothing but the message; `current` is read only by signature.
    page.retention_days = 0;
    EXPECT_EQ(message_of(current, page), "Aufbewahrung: 1–3650 Tage");
}

// Codes are matched exactly, so upper case, the empty string and surrounding blanks are refused.
// The message appends the code as given, e.g. "Unbekannte Sprache: nl".
TEST(SettingsUpdate, ValidateLanguage) {
    for (const char* code : {"de", "en", "es", "fr", "it"}) {
        EXPECT_TRUE(validate_language(code)) << code;
    }
    for (const char* code : {"DE", "", "de ", " de", "nl"}) {
        auto refused = validate_language(code);
        ASSERT_FALSE(refused) << code;
        EXPECT_EQ(refused.error(), std::string("Unbekannte Sprache: ") + code);
    }
}

}  // namespace
