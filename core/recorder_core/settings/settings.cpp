#include "recorder_core/settings/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "recorder_core/base/ascii_case.hpp"
#include "recorder_core/platform/file_io.hpp"
#include "recorder_core/settings/settings_ranges.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace recorder_core::settings {
namespace sj = base::strict_json;
namespace {

bool is_one_of(std::string_view value, const auto& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// RFC 3339 with an offset; a blank or "t" may stand for "T", and "UTC" in any letter case for the zero
// offset. Held in the local zone, whatever offset the text carried.
sj::Result<date_time::DateTime> read_expiry(const sj::Value& value) {
    const auto* text = value.get_if<std::string>();
    if (text == nullptr) {
        return std::unexpected(sj::invalid_type(value, "an RFC 3339 date-time"));
    }
    std::string normalised = *text;
    if (normalised.size() >= 3 &&
        base::ascii_iequals(std::string_view(normalised).substr(normalised.size() - 3), "UTC")) {
        normalised.replace(normalised.size() - 3, 3, "Z");
    }
    auto parsed = date_time::parse_rfc3339(normalised);
    if (!parsed) {
        return std::unexpected(sj::Error{fmt::format("invalid value: {}, expected an RFC 3339 date-time ({})",
                                                     value.describe(), parsed.error())});
    }
    return date_time::to_local(*parsed);
}

void repair(Settings& settings) {
    const Settings defaults;
    if (!is_one_of(settings.deepscript_model, models)) {
        settings.deepscript_model = defaults.deepscript_model;
    }
    if (!is_one_of(settings.language, language_codes)) {
        settings.language = defaults.language;
    }
    if (!ranges::retention_days.holds(settings.retention_days)) {
        settings.retention_days = defaults.retention_days;
    }
    settings.vocabulary = normalize_terms(std::move(settings.vocabulary));
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Settings Settings::load(const std::filesystem::path& path) {
    Settings settings;
    if (auto text = platform::read_file(path)) {
        if (auto read = parse_settings(*text)) {
            settings = std::move(*read);
        }
    }
    repair(settings);
    return settings;
}

std::expected<void, SaveError> Settings::save(const std::filesystem::path& path) const {
    // Replaced durably: an empty settings file after a power loss would load as the defaults and take the
    // user's allow-list with it at the next save.
    return platform::replace_file_durably(path, to_json(*this, Layout::indented));
}

bool operator==(const Settings& a, const Settings& b) {
    auto expiry = [](const Settings& s) {
        return s.backend_key_expires_at ? std::optional(s.backend_key_expires_at->instant) : std::nullopt;
    };
    return a.allowlist == b.allowlist && a.mic_device == b.mic_device && a.output_device == b.output_device &&
           a.language == b.language && a.deepscript_model == b.deepscript_model &&
           a.vocabulary == b.vocabulary && a.retention_days == b.retention_days &&
           a.autostart == b.autostart && a.start_after_secs == b.start_after_secs &&
           a.end_after_secs == b.end_after_secs && a.backend_username == b.backend_username &&
           expiry(a) == expiry(b) && a.backend_key_base_url == b.backend_key_base_url;
}

std::string to_json(const Settings& settings, Layout layout) {
    nlohmann::ordered_json json;
    json["allowlist"] = settings.allowlist;
    json["mic_device"] = optional_text(settings.mic_device);
    json["output_device"] = optional_text(settings.output_device);
    json["language"] = settings.language;
    json["deepscript_model"] = settings.deepscript_model;
    json["vocabulary"] = settings.vocabulary;
    json["retention_days"] = settings.retention_days;
    json["autostart"] = settings.autostart;
    json["start_after_secs"] = settings.start_after_secs;
    json["end_after_secs"] = settings.end_after_secs;
    json["backend_username"] = optional_text(settings.backend_username);
    json["backend_key_expires_at"] = settings.backend_key_expires_at
                                         ? nlohmann::ordered_json(date_time::format_rfc3339(
                                               *settings.backend_key_expires_at, date_time::ZeroOffset::Z))
                                         : nlohmann::ordered_json(nullptr);
    json["backend_key_base_url"] = optional_text(settings.backend_key_base_url);
    // Texts made in this program are valid UTF-8; replacing rather than throwing keeps a stray byte from
    // ever failing a save.
    return json.dump(layout == Layout::indented ? 2 : -1, ' ', false,
                     nlohmann::json::error_handler_t::replace);
}

sj::Result<Settings> read_settings(const sj::Value& value) {
    auto texts = sj::array_of(sj::read_string);
    auto optional_text = sj::nullable(sj::read_string);
    return sj::read_record(
        value, "Settings", Settings{}, sj::defaulted("allowlist", &Settings::allowlist, texts),
        sj::defaulted("mic_device", &Settings::mic_device, optional_text),
        sj::defaulted("output_device", &Settings::output_device, optional_text),
        sj::defaulted("language", &Settings::language, sj::read_string),
        sj::defaulted("deepscript_model", &Settings::deepscript_model, sj::read_string),
        sj::defaulted("vocabulary", &Settings::vocabulary, texts),
        sj::defaulted("retention_days", &Settings::retention_days, sj::read_integer<std::uint32_t>),
        sj::defaulted("autostart", &Settings::autostart, sj::read_bool),
        sj::defaulted("start_after_secs", &Settings::start_after_secs, sj::read_integer<std::uint64_t>),
        sj::defaulted("end_after_secs", &Settings::end_after_secs, sj::read_integer<std::uint64_t>),
        sj::defaulted("backend_username", &Settings::backend_username, optional_text),
        sj::defaulted("backend_key_expires_at", &Settings::backend_key_expires_at, sj::nullable(read_expiry)),
        sj::defaulted("backend_key_base_url", &Settings::backend_key_base_url, optional_text));
}

sj::Result<Settings> parse_settings(std::string_view text) {
    auto value = sj::parse(text);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return read_settings(*value);
}

std::vector<std::string> normalize_terms(std::vector<std::string> terms) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> keys;
    for (std::string& term : terms) {
        std::string_view trimmed = unicode_text::trim_white_space(term);
        if (trimmed.empty() || !keys.insert(unicode_text::to_lower(trimmed)).second) {
            continue;
        }
        kept.emplace_back(trimmed);
    }
    return kept;
}

}  // namespace recorder_core::settings
