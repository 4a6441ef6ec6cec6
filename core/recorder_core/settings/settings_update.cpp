/*
 * Checks the settings record the page sends, builds the next current record from it, and checks a
 * language code. prepare_settings_update first normalises the vocabulary, then runs
 * Settings::validate. Only if that passes does it copy every field the page may not set from the
 * current record. validate stops at the first broken rule and returns that rule's German refusal
 * text.
 */
#include "recorder_core/settings/settings_update.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "recorder_core/settings/settings_ranges.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace recorder_core::settings {

namespace {

// The template is parsed at run time, so a range's text may use {min}, {max} and {term} in any
// order or leave any of them out; term is empty unless a vocabulary term is named.
std::string refusal(const ranges::Range& range, std::string_view term = {}) {
    return fmt::format(fmt::runtime(range.refusal), fmt::arg("min", range.min), fmt::arg("max", range.max),
                       fmt::arg("term", term));
}

// The value of the whole-number setting of that key; none when no such setting exists.
std::optional<std::uint64_t> whole_number(const Settings& settings, std::string_view key) {
    std::optional<std::uint64_t> found;
    // Every field is visited, but only those whose member type is a WholeNumber are compared by
    // key, so a key naming a field of another type yields none.
    for_each_field([&](const auto& field) {
        if constexpr (WholeNumber<std::remove_cvref_t<decltype(settings.*field.member)>>) {
            if (field.key == key) {
                found = settings.*field.member;
            }
        }
    });
    return found;
}

}  // namespace

std::expected<void, std::string> Settings::validate() const {
    // The settings' own ranges first, in the order of the table.
    for (const ranges::Range& range : ranges::table) {
        // A range whose key names no whole-number setting is skipped, not refused.
        if (auto value = whole_number(*this, range.key); value && !range.holds(*value)) {
            return std::unexpected(refusal(range));
        }
    }
    if (std::find(models.begin(), models.end(), deepscript_model) == models.end()) {
        return std::unexpected(
            fmt::format("Transkriptionsmodell: nur {} möglich", fmt::join(models, " oder ")));
    }
    if (!ranges::vocabulary_terms.holds(vocabulary.size())) {
        return std::unexpected(refusal(ranges::vocabulary_terms));
    }
    for (const std::string& term : vocabulary) {
        // The length is counted in Unicode scalar values, not bytes: a term of five umlauts counts
        // 5, though it takes 10 UTF-8 bytes.
        if (!ranges::vocabulary_term_characters.holds(unicode_text::count_scalar_values(term))) {
            return std::unexpected(refusal(ranges::vocabulary_term_characters, term));
        }
    }
    return {};
}

std::expected<Settings, std::string> prepare_settings_update(const Settings& current, Settings from_page) {
    // The vocabulary is normalised before the check, so the limits apply to the terms as they will
    // be stored.
    from_page.vocabulary = normalize_terms(std::move(from_page.vocabulary));
    if (auto valid = from_page.validate(); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    // This runs only after validation, so the values copied from current are not checked again.
    for_each_field([&](const auto& field) {
        if (!field.rules.set_by_page) {
            from_page.*field.member = current.*field.member;
        }
    });
    return from_page;
}

std::expected<void, std::string> validate_language(std::string_view code) {
    if (std::find(language_codes.begin(), language_codes.end(), code) == language_codes.end()) {
        return std::unexpected(fmt::format("Unbekannte Sprache: {}", code));
    }
    return {};
}

}  // namespace recorder_core::settings
