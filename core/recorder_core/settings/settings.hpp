#pragma once
// The user's settings: one record, kept in "settings.json" in the configuration folder.
//
// Each setting is defined once: its member of `Settings` (type and default) and its row in `fields` (key and
// repair); a whole-number setting's range, with its German refusal, is the row of settings_ranges.json that
// has its key, a table the page reads too. Reading, writing, comparing, repairing and the page's update go
// through `fields`, so a new setting is a member, its row and, when the page sets it, its range and its
// field in the page's `Settings` type.
//
// Loading never fails: a missing or unreadable file gives the defaults, and the three fields the program
// cannot work with (model, language, retention) are reset when invalid. The limits of the settings page are
// checked only when the page saves (`validate`, `prepare_settings_update`).
//
// Threading: every function here is a pure operation on values or on the given path; no locks, no state.
// The application state serialises saves of one path under its settings mutex.
#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "recorder_core/base/io_error.hpp"
#include "recorder_core/base/strict_json.hpp"
#include "recorder_core/date_time/date_time.hpp"

namespace recorder_core::settings {

inline constexpr std::array<std::string_view, 5> language_codes{"de", "en", "es", "fr", "it"};
inline constexpr std::array<std::string_view, 2> models{"premium", "premium_jade"};

// The failing step's operating-system error.
using SaveError = base::IoError;

enum class Layout {
    indented,  // the file: two-blank indentation, no line break after the final "}"
    compact,   // the page: no white space between tokens
};

// A default-constructed record holds the default settings.
struct Settings {
    std::vector<std::string> allowlist{"ms-teams.exe", "teams.exe",  "microsip.exe",
                                       "msedge.exe",   "chrome.exe", "firefox.exe"};
    std::optional<std::string> mic_device;
    std::optional<std::string> output_device;
    std::string language = "de";
    std::string deepscript_model = "premium";
    std::vector<std::string> vocabulary{"Tschüss", "Perfekt", "Servus", "Moin", "Tarnwick"};
    std::uint32_t retention_days = 7;
    bool autostart = true;
    std::uint64_t start_after_secs = 3;
    std::uint64_t end_after_secs = 10;
    std::optional<std::string> backend_username;
    // Always held in the local zone with the offset valid at its instant.
    std::optional<date_time::DateTime> backend_key_expires_at;
    std::optional<std::string> backend_key_base_url;

    // Reads the file at `path`; never fails (see the file comment).
    static Settings load(const std::filesystem::path& path);

    // Writes the indented form to "<path stem>.json.tmp" beside `path`, flushes it to the disk, renames it
    // over `path` and flushes the folder, so that after a crash or power loss `path` holds either the old or
    // the new complete text. Creates the folder when missing. On failure the temporary file may remain.
    std::expected<void, SaveError> save(const std::filesystem::path& path) const;

    // The German message of the first limit the record breaks, checked in a fixed order.
    std::expected<void, std::string> validate() const;

    // Expiry times compare by instant; everything else exactly.
    friend bool operator==(const Settings& a, const Settings& b);
};

// The member types that are whole numbers, the ones that may have a range.
template <typename T>
concept WholeNumber = std::unsigned_integral<T> && !std::same_as<T, bool>;

// What loading does with a field's value the program cannot work with.
enum class Repair {
    none,                   // used as read
    default_unless_listed,  // the default unless the text is one of the row's `listed`
    default_outside_range,  // the default unless the number lies in its range (settings_ranges.json)
    normalize_terms,        // `normalize_terms`
};

struct FieldRules {
    Repair repair = Repair::none;
    std::span<const std::string_view> listed = {};
    // False for the fields the program alone sets: a save from the page keeps their current values.
    bool set_by_page = true;
};

template <typename Member>
struct Field {
    std::string_view key;  // in the JSON form
    Member Settings::*member;
    FieldRules rules = {};
};

// Every member of `Settings` in the order of the JSON form. The member's type says how it is read, written
// and compared (an expiry by its instant); the build refuses a member without its row.
inline constexpr std::tuple fields{
    Field{"allowlist", &Settings::allowlist},
    Field{"mic_device", &Settings::mic_device},
    Field{"output_device", &Settings::output_device},
    Field{"language",
          &Settings::language,
          {.repair = Repair::default_unless_listed, .listed = language_codes, .set_by_page = false}},
    Field{"deepscript_model",
          &Settings::deepscript_model,
          {.repair = Repair::default_unless_listed, .listed = models}},
    Field{"vocabulary", &Settings::vocabulary, {.repair = Repair::normalize_terms}},
    Field{"retention_days", &Settings::retention_days, {.repair = Repair::default_outside_range}},
    Field{"autostart", &Settings::autostart},
    Field{"start_after_secs", &Settings::start_after_secs},
    Field{"end_after_secs", &Settings::end_after_secs},
    Field{"backend_username", &Settings::backend_username, {.set_by_page = false}},
    Field{"backend_key_expires_at", &Settings::backend_key_expires_at, {.set_by_page = false}},
    Field{"backend_key_base_url", &Settings::backend_key_base_url, {.set_by_page = false}},
};

// Calls `visit(field)` for each row of `fields`, in their order.
template <typename Visit>
constexpr void for_each_field(Visit&& visit) {
    std::apply([&](const auto&... field) { (visit(field), ...); }, fields);
}

std::string to_json(const Settings& settings, Layout layout);

// The strict reader of the JSON form (an object, or an array of the field values in field order with the
// missing tail defaulted). Unknown keys are ignored, a field given twice fails. No repairs are applied.
base::strict_json::Result<Settings> read_settings(const base::strict_json::Value& value);
base::strict_json::Result<Settings> parse_settings(std::string_view text);

// Vocabulary terms trimmed of Unicode white space, empty ones dropped, and of the terms that are equal after
// full Unicode lower-casing only the first kept, in its own letter case; order kept.
std::vector<std::string> normalize_terms(std::vector<std::string> terms);

}  // namespace recorder_core::settings
