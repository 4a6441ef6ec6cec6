#include "recorder_core/settings/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>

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

// How each member type is read from the JSON form: by the strict readers, the expiry by `read_expiry`.
auto reader(std::type_identity<std::string>) {
    return sj::read_string;
}
auto reader(std::type_identity<bool>) {
    return sj::read_bool;
}
template <WholeNumber T>
auto reader(std::type_identity<T>) {
    return sj::read_integer<T>;
}
auto reader(std::type_identity<std::vector<std::string>>) {
    return sj::array_of(sj::read_string);
}
auto reader(std::type_identity<std::optional<std::string>>) {
    return sj::nullable(sj::read_string);
}
auto reader(std::type_identity<std::optional<date_time::DateTime>>) {
    return sj::nullable(read_expiry);
}
template <typename T>
auto read_field(const Field<T>& field) {
    return sj::defaulted(field.key, field.member, reader(std::type_identity<T>{}));
}
template <std::size_t... Row>
sj::Result<Settings> read_fields(const sj::Value& value, std::index_sequence<Row...>) {
    Settings defaults;  // named: GCC 12 fails on a `Settings{}` in this expansion
    return sj::read_record(value, "Settings", std::move(defaults), read_field(std::get<Row>(fields))...);
}

// How each member type is written: none as null, the expiry with "Z" for a zero offset.
nlohmann::ordered_json written(const date_time::DateTime& value) {
    return date_time::format_rfc3339(value, date_time::ZeroOffset::Z);
}
template <typename T>
nlohmann::ordered_json written(const T& value) {
    return value;
}
template <typename T>
nlohmann::ordered_json written(const std::optional<T>& value) {
    return value ? written(*value) : nlohmann::ordered_json(nullptr);
}

// Two expiry times are the same when they denote the same instant, whatever their offsets.
template <typename T>
bool same(const T& a, const T& b) {
    return a == b;
}
bool same(const std::optional<date_time::DateTime>& a, const std::optional<date_time::DateTime>& b) {
    auto instant = [](const auto& value) { return value ? std::optional(value->instant) : std::nullopt; };
    return instant(a) == instant(b);
}

// Whether a row's repair suits its member's type (and a range repair has its range), checked by the build.
template <typename T>
constexpr bool repair_fits(const Field<T>& field) {
    switch (field.rules.repair) {
        case Repair::none:
            return true;
        case Repair::default_unless_listed:
            return std::same_as<T, std::string> && !field.rules.listed.empty();
        case Repair::default_outside_range:
            return WholeNumber<T> && ranges::has(field.key);
        case Repair::normalize_terms:
            return std::same_as<T, std::vector<std::string>>;
    }
    return false;
}
static_assert(std::apply([](const auto&... field) { return (repair_fits(field) && ...); }, fields),
              "a row of `fields` asks for a repair its member cannot have");

// Stands for any member's value: an aggregate takes as many of these as it has members.
struct AnyValue {
    template <typename T>
    operator T() const;
};
template <typename Record, typename... Values>
constexpr std::size_t member_count() {
    if constexpr (requires { Record{Values{}..., AnyValue{}}; }) {
        return member_count<Record, Values..., AnyValue>();
    } else {
        return sizeof...(Values);
    }
}
// A member without its row would be left out of the file and compare equal whatever it holds.
static_assert(member_count<Settings>() == std::tuple_size_v<decltype(fields)>,
              "every member of Settings needs its row in `fields`");

template <typename T>
void repair(const Field<T>& field, Settings& settings, const Settings& defaults) {
    T& value = settings.*field.member;
    if constexpr (std::same_as<T, std::string>) {
        if (field.rules.repair == Repair::default_unless_listed && !is_one_of(value, field.rules.listed)) {
            value = defaults.*field.member;
        }
    } else if constexpr (WholeNumber<T>) {
        if (field.rules.repair == Repair::default_outside_range && !ranges::find(field.key)->holds(value)) {
            value = defaults.*field.member;
        }
    } else if constexpr (std::same_as<T, std::vector<std::string>>) {
        if (field.rules.repair == Repair::normalize_terms) {
            value = normalize_terms(std::move(value));
        }
    }
}

}  // namespace

Settings Settings::load(const std::filesystem::path& path) {
    Settings settings;
    if (auto text = platform::read_file(path)) {
        if (auto read = parse_settings(*text)) {
            settings = std::move(*read);
        }
    }
    const Settings defaults;
    for_each_field([&](const auto& field) { repair(field, settings, defaults); });
    return settings;
}

std::expected<void, SaveError> Settings::save(const std::filesystem::path& path) const {
    // Replaced durably: an empty settings file after a power loss would load as the defaults and take the
    // user's allow-list with it at the next save.
    return platform::replace_file_durably(path, to_json(*this, Layout::indented));
}

bool operator==(const Settings& a, const Settings& b) {
    bool equal = true;
    for_each_field([&](const auto& field) { equal = equal && same(a.*field.member, b.*field.member); });
    return equal;
}

std::string to_json(const Settings& settings, Layout layout) {
    nlohmann::ordered_json json;
    for_each_field(
        [&](const auto& field) { json[std::string(field.key)] = written(settings.*field.member); });
    // Texts made in this program are valid UTF-8; replacing rather than throwing keeps a stray byte from
    // ever failing a save.
    return json.dump(layout == Layout::indented ? 2 : -1, ' ', false,
                     nlohmann::json::error_handler_t::replace);
}

sj::Result<Settings> read_settings(const sj::Value& value) {
    return read_fields(value, std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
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
