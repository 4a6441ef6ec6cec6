#include "recorder_core/settings/settings_update.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "recorder_core/settings/settings_ranges.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace recorder_core::settings {

std::expected<void, std::string> Settings::validate() const {
    if (!ranges::start_after_secs.holds(start_after_secs)) {
        return std::unexpected(fmt::format("Start nach: {}–{} Sekunden", ranges::start_after_secs.min,
                                           ranges::start_after_secs.max));
    }
    if (!ranges::end_after_secs.holds(end_after_secs)) {
        return std::unexpected(
            fmt::format("Ende nach: {}–{} Sekunden", ranges::end_after_secs.min, ranges::end_after_secs.max));
    }
    if (!ranges::retention_days.holds(retention_days)) {
        return std::unexpected(
            fmt::format("Aufbewahrung: {}–{} Tage", ranges::retention_days.min, ranges::retention_days.max));
    }
    if (std::find(models.begin(), models.end(), deepscript_model) == models.end()) {
        return std::unexpected(
            fmt::format("Transkriptionsmodell: nur {} möglich", fmt::join(models, " oder ")));
    }
    if (!ranges::vocabulary_terms.holds(vocabulary.size())) {
        return std::unexpected(fmt::format("Vokabular: höchstens {} Begriffe", ranges::vocabulary_terms.max));
    }
    for (const std::string& term : vocabulary) {
        if (!ranges::vocabulary_term_characters.holds(unicode_text::count_scalar_values(term))) {
            return std::unexpected(fmt::format("Vokabular: „{}“ ist länger als {} Zeichen", term,
                                               ranges::vocabulary_term_characters.max));
        }
    }
    return {};
}

std::expected<Settings, std::string> prepare_settings_update(const Settings& current, Settings from_page) {
    from_page.vocabulary = normalize_terms(std::move(from_page.vocabulary));
    if (auto valid = from_page.validate(); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    from_page.language = current.language;
    from_page.backend_username = current.backend_username;
    from_page.backend_key_expires_at = current.backend_key_expires_at;
    from_page.backend_key_base_url = current.backend_key_base_url;
    return from_page;
}

std::expected<void, std::string> validate_language(std::string_view code) {
    if (std::find(language_codes.begin(), language_codes.end(), code) == language_codes.end()) {
        return std::unexpected(fmt::format("Unbekannte Sprache: {}", code));
    }
    return {};
}

}  // namespace recorder_core::settings
