#pragma once
// Turning the settings the page sends into the next current record, and the check of a language code.
// Pure functions on values; the refusals are German texts the page shows unchanged.
#include <expected>
#include <string>
#include <string_view>

#include "recorder_core/settings/settings.hpp"

namespace recorder_core::settings {

// The page's record with its vocabulary normalised and checked against the limits; `language` and the three
// backend fields are taken from `current`, since the page does not own them. Or the first failed rule.
std::expected<Settings, std::string> prepare_settings_update(const Settings& current, Settings from_page);

// Passes exactly one of `language_codes`; otherwise "Unbekannte Sprache: {code}".
std::expected<void, std::string> validate_language(std::string_view code);

}  // namespace recorder_core::settings
