/*
 * Parses semantic-version text into a `Version`, which holds major, minor, patch and pre-release
 * identifiers, and orders two versions. Parsing accepts an optional leading 'v' and checks then
 * drops build metadata after '+', so it never affects ordering. It requires exactly three numeric
 * core parts with no leading zeros, followed by optional dot-separated pre-release identifiers.
 * Ordering compares the core numerically, then ranks a plain release above any pre-release of the
 * same core.
 */
#include "recorder_core/update/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace recorder_core::update {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero (except "0" itself), small enough for 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
    // "0" is accepted, but "01" is rejected.
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // A value above 2^64−1, such as twenty nines, makes `from_chars` report out of range, and the
    // part is rejected.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and empty text gives one empty part. Callers
// then reject the empty identifiers.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Pre-release identifiers: numeric ones by value and before alphanumeric ones, which compare as ASCII.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool a_numeric = is_digits(a);
    bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Numeric identifiers never have leading zeros, so the longer one is larger ("9" < "10").
        // Equal lengths compare as text, and no digit count can overflow.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        order != 0) {
        return order;
    }
    // Only one side being empty ranks the plain release higher. For 1.0.0-rc.1 against 1.0.0,
    // false <=> true gives less.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
        if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
            return order;
        }
    }
    // A shared prefix leaves the longer list greater: "alpha" < "alpha.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    // "1.0.0+exp.sha" is accepted and compares equal to "1.0.0".
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto identifier : split(text.substr(plus + 1), '.')) {
            if (!is_identifier(identifier)) {
                return std::nullopt;
            }
        }
        text = text.substr(0, plus);
    }
    // The '+' part is already cut off, so this '-' belongs to the core or the pre-release.
    auto dash = text.find('-');
    auto core = split(text.substr(0, dash), '.');
    if (core.size() != 3) {
        return std::nullopt;
    }
    auto major = number(core[0]);
    auto minor = number(core[1]);
    auto patch = number(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    Version version{*major, *minor, *patch, {}};
    if (dash != std::string_view::npos) {
        for (auto identifier : split(text.substr(dash + 1), '.')) {
            if (!is_identifier(identifier) ||
                (is_digits(identifier) && identifier.size() > 1 && identifier.front() == '0')) {
                return std::nullopt;
            }
            version.pre_release.emplace_back(identifier);
        }
    }
    return version;
}

}  // namespace recorder_core::update
