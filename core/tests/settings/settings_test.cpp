/*
 * Tests the settings record: loading from a table of file texts, comparison, the exact bytes of a
 * save, round trips, how an expiry is written, and the handling of a failed rename. Settings::load
 * never fails. A file that is not valid JSON, or that has a known field of the wrong type or with
 * an unrepresentable value, gives the whole default record. A known field of the right type but
 * with a disallowed value falls back to its own default, and the rest of the file still counts.
 * parse_settings, by contrast, returns the fault as a message. Each case writes its text into a
 * fresh TempDir and compares the loaded record with a default record changed by the case's
 * `expect`.
 */
#include "recorder_core/settings/settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.hpp"
#include "support/whole_file.hpp"

namespace {

using recorder_core::date_time::DateTime;
using recorder_core::date_time::parse_rfc3339;
using recorder_core::settings::Layout;
using recorder_core::settings::Settings;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Dereferences the parse result unchecked, so it may only be given valid RFC 3339 text.
DateTime moment(std::string_view text) {
    return *parse_rfc3339(text);
}

// What the default record looks like on disk, byte for byte.
constexpr std::string_view default_file = R"({
  "allowlist": [
    "ms-teams.exe",
    "teams.exe",
    "microsip.exe",
    "msedge.exe",
    "chrome.exe",
    "firefox.exe"
  ],
  "mic_device": null,
  "output_device": null,
  "language": "de",
  "deepscript_model": "premium",
  "vocabulary": [
    "Tschüss",
    "Perfekt",
    "Servus",
    "Moin",
    "Tarnwick"
  ],
  "retention_days": 7,
  "autostart": true,
  "start_after_secs": 3,
  "end_after_secs": 10,
  "backend_username": null,
  "backend_key_expires_at": null,
  "backend_key_base_url": null
})";

// The cases name the rule they pin down. "repairs" shows per-field fallback: retention 0, model
// "Premium" and language "DE" each revert to their defaults, while autostart false is kept. In
// contrast, one negative, fractional, exponent or string retention throws away the whole file,
// "fr" included. Unknown keys are ignored whatever they hold, even duplicates or lone surrogates,
// but a known key with such a value rejects the file. Key names are case-sensitive, so "Language"
// counts as unknown.
TEST(SettingsLoad, TableOfFiles) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(Settings&)> expect;  // applied to the default record; none: the defaults
    };
    auto defaults = [](Settings&) {};
    std::string many_terms = "[";
    std::vector<std::string> many_terms_expected;
    for (int i = 0; i < 300; ++i) {
        // Builds ["t0","t1",…,"t299"] and the matching expected list, to show that 300 terms
        // survive a load even though the update check allows 200.
        many_terms += (i > 0 ? ",\"t" : "\"t") + std::to_string(i) + "\"";
        many_terms_expected.push_back("t" + std::to_string(i));
    }
    many_terms += "]";

    // A top-level array is read by position in the field order of default_file. "short array" sets
    // the first four fields and leaves the rest at their defaults. Thirteen elements fill every
    // field, and fourteen reject the file. Only JSON white space (space, tab, CR, LF) may follow
    // the value; a form feed, a NUL byte, a second value or a byte order mark in front reject the
    // file. For the vocabulary, surrounding white space (including U+3000, U+00A0 and U+2003) is
    // trimmed, blank terms are dropped, and terms equal under Unicode case folding keep only the
    // first one. For example, "ΣΊΣΥΦΟΣ" and "σίσυφος", or "İstanbul" and "i̇stanbul", each keep
    // one term. The allowlist is kept exactly as written.
    const Case cases[] = {
        {"empty file", "", defaults},
        {"only white space", " \n\t\r", defaults},
        {"empty object", "{}", defaults},
        {"only language", R"({"language": "fr"})", [](Settings& s) { s.language = "fr"; }},
        {"repairs",
         R"({"retention_days": 0, "deepscript_model": "Premium", "language": "DE", "autostart": false})",
         [](Settings& s) { s.autostart = false; }},
        {"retention above limit", R"({"retention_days": 3651})", defaults},
        {"retention at limits", R"({"retention_days": 3650, "deepscript_model": "premium_jade"})",
         [](Settings& s) {
             s.retention_days = 3650;
             s.deepscript_model = "premium_jade";
         }},
        {"retention largest u32", R"({"retention_days": 4294967295})", defaults},
        {"retention beyond u32", R"({"retention_days": 4294967296, "language": "fr"})", defaults},
        {"retention negative", R"({"retention_days": -1, "language": "fr"})", defaults},
        {"retention fraction", R"({"retention_days": 7.5, "language": "fr"})", defaults},
        {"retention exponent", R"({"retention_days": 1e1, "language": "fr"})", defaults},
        {"retention as string", R"({"retention_days": "7", "language": "fr"})", defaults},
        {"delays beyond page limits kept", R"({"start_after_secs": 0, "end_after_secs": 500})",
         [](Settings& s) {
             s.start_after_secs = 0;
             s.end_after_secs = 500;
         }},
        {"delay largest u64", R"({"end_after_secs": 18446744073709551615})",
         [](Settings& s) { s.end_after_secs = UINT64_MAX; }},
        {"delay beyond u64", R"({"end_after_secs": 18446744073709551616, "language": "fr"})", defaults},
        {"language null", R"({"language": null, "autostart": false})", defaults},
        {"autostart as string", R"({"autostart": "false"})", defaults},
        {"autostart as number", R"({"autostart": 0})", defaults},
        {"duplicate field", R"({"language": "fr", "language": "fr"})", defaults},
        {"duplicate unknown key", R"({"x": 1, "x": [2], "language": "fr"})",
         [](Settings& s) { s.language = "fr"; }},
        {"unknown key beyond a double's range", R"({"zoom": 1e400, "language": "fr"})",
         [](Settings& s) { s.language = "fr"; }},
        {"unknown key with a lone surrogate", R"({"note": "\ud800", "language": "fr", "\udfff": [-1e999]})",
         [](Settings& s) { s.language = "fr"; }},
        {"retention beyond a double's range", R"({"retention_days": 1e400, "language": "fr"})", defaults},
        {"device with a lone surrogate", R"({"mic_device": "mic\ud800", "language": "fr"})", defaults},
        {"unknown keys and other letter case",
         R"({"Language": "fr", "extra": {"a": [1, null, {"b": true}]}, "autostart": false})",
         [](Settings& s) { s.autostart = false; }},
        {"trailing comma", R"({"language": "fr",})", defaults},
        {"text after the value", R"({"language": "fr"} x)", defaults},
        {"second value", R"({"language": "fr"}{})", defaults},
        {"white space after the value", "{\"language\": \"fr\"}\r\n\t ",
         [](Settings& s) { s.language = "fr"; }},
        {"form feed after the value", "{\"language\": \"fr\"}\f", defaults},
        {"NUL byte after the value", std::string("{\"language\": \"fr\"}\0garbage", 26), defaults},
        {"top-level string", R"("fr")", defaults},
        {"top-level null", "null", defaults},
        {"short array", R"([["a.exe"], "mic", null, "en"])",
         [](Settings& s) {
             s.allowlist = {"a.exe"};
             s.mic_device = "mic";
             s.language = "en";
         }},
        {"array of fourteen", R"([[], null, null, "en", "premium", [], 7, true, 3, 10, null, null, null, 1])",
         defaults},
        {"array of thirteen",
         R"([[], null, "out", "en", "premium", [], 9, true, 3, 10, "u", null, "https://x"])",
         [](Settings& s) {
             s.allowlist = {};
             s.output_device = "out";
             s.language = "en";
             s.vocabulary = {};
             s.retention_days = 9;
             s.backend_username = "u";
             s.backend_key_base_url = "https://x";
         }},
        {"lists taken unchanged", R"({"allowlist": [" Teams.exe", "teams.exe", " Teams.exe", ""]})",
         [](Settings& s) {
             s.allowlist = {" Teams.exe", "teams.exe", " Teams.exe", ""};
         }},
        {"allowlist null", R"({"allowlist": null, "language": "fr"})", defaults},
        {"allowlist string", R"({"allowlist": "teams.exe", "language": "fr"})", defaults},
        {"vocabulary with a number", R"({"vocabulary": ["Moin", 1], "language": "fr"})", defaults},
        {"vocabulary normalised", R"({"vocabulary": [" Moin ", "moin", "", "   ", "Grüezi"]})",
         [](Settings& s) {
             s.vocabulary = {"Moin", "Grüezi"};
         }},
        {"vocabulary with Unicode case and space",
         "{\"vocabulary\": [\"\u3000ÄRGER\u00a0\", \"ärger\", \"ΣΊΣΥΦΟΣ\", \"σίσυφος\", \"İstanbul\", "
         "\"i\u0307stanbul\", \"\u2003\"]}",
         [](Settings& s) {
             s.vocabulary = {"ÄRGER", "ΣΊΣΥΦΟΣ", "İstanbul"};
         }},
        {"300 vocabulary terms kept", R"({"vocabulary": )" + many_terms + "}",
         [&](Settings& s) { s.vocabulary = many_terms_expected; }},
        {"devices", R"({"mic_device": "{0.0.1}", "output_device": null})",
         [](Settings& s) { s.mic_device = "{0.0.1}"; }},
        {"device as number", R"({"mic_device": 5, "language": "fr"})", defaults},
        {"invalid UTF-8", "{\"language\": \"fr\", \"mic_device\": \"\xc3\x28\"}", defaults},
        {"byte order mark", "\xef\xbb\xbf{\"language\": \"fr\"}", defaults},
        {"expiry with Z", R"({"backend_key_expires_at": "2026-01-15T12:00:00Z"})",
         [](Settings& s) { s.backend_key_expires_at = moment("2026-01-15T13:00:00+01:00"); }},
        {"expiry with blank and utc", R"({"backend_key_expires_at": "2026-01-15 12:00:00utc"})",
         [](Settings& s) { s.backend_key_expires_at = moment("2026-01-15T13:00:00+01:00"); }},
        {"expiry with t and offset", R"({"backend_key_expires_at": "2026-01-15t07:00:00.5-05:00"})",
         [](Settings& s) { s.backend_key_expires_at = moment("2026-01-15T13:00:00.5+01:00"); }},
        {"expiry without offset", R"({"backend_key_expires_at": "2026-01-15T12:00:00", "language": "fr"})",
         defaults},
        {"expiry offset of a day",
         R"({"backend_key_expires_at": "2026-01-15T12:00:00+24:00", "language": "fr"})", defaults},
        {"expiry not a date", R"({"backend_key_expires_at": "morgen", "language": "fr"})", defaults},
        {"expiry as number", R"({"backend_key_expires_at": 1768478400, "language": "fr"})", defaults},
        {"expiry that never comes", R"({"backend_key_expires_at": "9999-12-31T23:59:59Z"})",
         [](Settings& s) { s.backend_key_expires_at = moment("9999-12-31T23:59:59Z"); }},
    };
    // Each case gets its own folder, so no file from an earlier case is read.
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "settings.json", c.text);
        Settings expected;
        c.expect(expected);
        Settings loaded = Settings::load(dir / "settings.json");
        EXPECT_EQ(loaded, expected) << c.name << "\n" << to_json(loaded, Layout::indented);
        // Expected offsets of one hour mean the test expects a local zone one hour ahead of UTC at
        // these dates.
        if (loaded.backend_key_expires_at) {
            // Held in the local zone, whatever offset the file carried.
            EXPECT_EQ(loaded.backend_key_expires_at->offset, std::chrono::hours(1)) << c.name;
        }
    }
}

// Each field counts when two records are compared (the application state skips a save of an equal record),
// an expiry by its instant alone.
TEST(SettingsCompare, EveryFieldCounts) {
    // Each change moves exactly one field away from its default. Setting mic_device to "" shows
    // that an empty string and null count as different values.
    const std::pair<const char*, std::function<void(Settings&)>> changes[] = {
        {"allowlist", [](Settings& s) { s.allowlist.pop_back(); }},
        {"mic_device", [](Settings& s) { s.mic_device = ""; }},
        {"output_device", [](Settings& s) { s.output_device = "spk"; }},
        {"language", [](Settings& s) { s.language = "DE"; }},
        {"deepscript_model", [](Settings& s) { s.deepscript_model = "premium_jade"; }},
        {"vocabulary",
         [](Settings& s) {
             s.vocabulary = {"Moin", "Servus"};
         }},
        {"retention_days", [](Settings& s) { s.retention_days = 8; }},
        {"autostart", [](Settings& s) { s.autostart = false; }},
        {"start_after_secs", [](Settings& s) { s.start_after_secs = 4; }},
        {"end_after_secs", [](Settings& s) { s.end_after_secs = 11; }},
        {"backend_username", [](Settings& s) { s.backend_username = "anna"; }},
        {"backend_key_expires_at",
         [](Settings& s) { s.backend_key_expires_at = moment("2026-01-15T12:00:00Z"); }},
        {"backend_key_base_url", [](Settings& s) { s.backend_key_base_url = "https://crm.example"; }},
    };
    for (const auto& [name, change] : changes) {
        Settings changed;
        change(changed);
        EXPECT_NE(changed, Settings{}) << name;
    }

    // 12:00Z and 13:00+01:00 are the same instant and compare equal. Adding one millisecond makes
    // them unequal, so the comparison is not coarser than milliseconds.
    Settings utc;
    utc.backend_key_expires_at = moment("2026-01-15T12:00:00Z");
    Settings berlin;
    berlin.backend_key_expires_at = moment("2026-01-15T13:00:00+01:00");
    EXPECT_EQ(utc, berlin);
    berlin.backend_key_expires_at = moment("2026-01-15T13:00:00.001+01:00");
    EXPECT_NE(utc, berlin);
}

// Loading has no side effects. A missing parent folder is not created, and a folder where the file
// should be also gives the defaults.
TEST(SettingsLoad, MissingFileGivesDefaultsAndCreatesNothing) {
    TempDir dir;
    EXPECT_EQ(Settings::load(dir / "config" / "settings.json"), Settings{});
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));
    EXPECT_EQ(Settings::load(dir.path()), Settings{}) << "a folder in place of the file";
}

// The file uses a two-space indent and has no trailing newline, since default_file ends at "}". No
// temporary file remains after a successful save.
TEST(SettingsSave, DefaultRecordLayoutIsExact) {
    TempDir dir;
    ASSERT_TRUE(Settings{}.save(dir / "settings.json"));
    EXPECT_EQ(read_file(dir / "settings.json"), default_file);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(SettingsSave, RoundTripKeepsEveryFieldAndTheBytes) {
    Settings settings;
    settings.allowlist = {};
    settings.mic_device = "mic \"1\" \\ \x01\t";
    settings.output_device = "Lautsprecher – Büro";
    settings.language = "it";
    settings.deepscript_model = "premium_jade";
    settings.vocabulary = {"Grüße", "𝄞"};
    settings.retention_days = 3650;
    settings.autostart = false;
    settings.start_after_secs = 30;
    settings.end_after_secs = UINT64_MAX;
    settings.backend_username = "anna";
    settings.backend_key_expires_at = moment("2026-07-01T12:00:00.25+02:00");
    settings.backend_key_base_url = "https://crm.example";

    const std::string expected = R"({
  "allowlist": [],
  "mic_device": "mic \"1\" \\ \u0001\t",
  "output_device": "Lautsprecher – Büro",
  "language": "it",
  "deepscript_model": "premium_jade",
  "vocabulary": [
    "Grüße",
    "𝄞"
  ],
  "retention_days": 3650,
  "autostart": false,
  "start_after_secs": 30,
  "end_after_secs": 18446744073709551615,
  "backend_username": "anna",
  "backend_key_expires_at": "2026-07-01T12:00:00.250+02:00",
  "backend_key_base_url": "https://crm.example"
})";
    TempDir dir;
    ASSERT_TRUE(settings.save(dir / "settings.json"));
    EXPECT_EQ(read_file(dir / "settings.json"), expected);
    Settings loaded = Settings::load(dir / "settings.json");
    EXPECT_EQ(loaded, settings);
    ASSERT_TRUE(loaded.save(dir / "settings.json"));
    EXPECT_EQ(read_file(dir / "settings.json"), expected);

    EXPECT_TRUE(
        to_json(settings, Layout::compact).starts_with(R"({"allowlist":[],"mic_device":"mic \"1\" \\)"));
}

// to_json writes the expiry with the offset it holds, Z included. The fraction is written with 3,
// 6 or 9 digits as its precision needs, so .000001 keeps six digits. Reading the JSON back moves
// the value to the local +01:00 offset at the same instant; the 9999 year-end case is still
// written with Z.
TEST(SettingsSave, ExpiryForms) {
    struct Case {
        const char* stored;
        const char* written;
    };
    const Case cases[] = {
        {"2026-01-15T12:00:00Z", "2026-01-15T13:00:00+01:00"},
        {"2026-01-15T12:00:00.250Z", "2026-01-15T13:00:00.250+01:00"},
        {"2026-01-15T12:00:00.000001Z", "2026-01-15T13:00:00.000001+01:00"},
        {"2026-01-15T12:00:00.000000001Z", "2026-01-15T13:00:00.000000001+01:00"},
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.backend_key_expires_at = moment(c.stored);
        std::string json = to_json(settings, Layout::compact);
        EXPECT_NE(json.find(fmt::format("\"backend_key_expires_at\":\"{}\"", c.stored)), std::string::npos)
            << json;

        auto read = recorder_core::settings::parse_settings(json);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, settings) << "same instant, other offset";
        EXPECT_NE(to_json(*read, Layout::compact).find(c.written), std::string::npos);
    }
}

// save creates the missing folders "a" and "b" before writing.
TEST(SettingsSave, CreatesMissingFolders) {
    TempDir dir;
    auto path = dir / "a" / "b" / "settings.json";
    ASSERT_TRUE(Settings{}.save(path));
    EXPECT_EQ(read_file(path), default_file);
}

// The unsaved values do not outlive the failure in a temporary file that later starts would find.
TEST(SettingsSave, FailedRenameLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    // A non-empty folder where the file should be: the rename over it fails.
    std::filesystem::create_directories(dir / "settings.json" / "old");
    Settings settings;
    settings.language = "fr";
    auto saved = settings.save(dir / "settings.json");
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().display().empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "settings.json" / "old"));
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));

    // A temporary file that a crash left behind is overwritten by the next save.
    std::filesystem::remove_all(dir / "settings.json");
    write_file(dir / "settings.json", "old");
    write_file(dir / "settings.json.tmp", "{\"language\": \"fr\"");
    // A stale ".tmp" holding a half-written record does not block the save; it is replaced and
    // then gone.
    ASSERT_TRUE(Settings{}.save(dir / "settings.json"));
    EXPECT_EQ(read_file(dir / "settings.json"), default_file);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

// parse_settings reports the first fault in words: a type mismatch names the value found and the
// type expected, and a repeated key names the field.
TEST(SettingsReader, NamesTheFaultForThePage) {
    EXPECT_EQ(recorder_core::settings::parse_settings(R"({"autostart": 1})").error().message,
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(
        recorder_core::settings::parse_settings(R"({"language": "de", "language": "fr"})").error().message,
        "duplicate field `language`");
    // An expiry the page cannot own is still refused when it is malformed.
    EXPECT_FALSE(recorder_core::settings::parse_settings(R"({"backend_key_expires_at": "bald"})"));
}

}  // namespace
