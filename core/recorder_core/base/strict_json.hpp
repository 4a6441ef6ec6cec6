#pragma once
// Strict reading of JSON records that come from files or peers.
//
// `parse` turns a text into a `Value` tree that keeps every member of an object in document order,
// duplicates included, so that a record reader can refuse a listed key that occurs twice while it skips
// unknown keys whatever they hold. The text must be exactly one JSON value: white space (blank, tab, CR, LF)
// may surround it, anything else after it fails; strings must be valid UTF-8. A value that is valid JSON but
// cannot be held (a number beyond a double's range, a string with a lone surrogate escape) is kept as
// `Unreadable`: a reader that skips it (an unknown key) does not fail, one that reads it fails with its
// reason.
//
// The typed readers below check one value each and fail with a short English message:
//   "invalid type: null, expected a string"
//   "invalid value: integer `-1`, expected u32"
//   "missing field `id`"          (a required key is absent)
//   "duplicate field `id`"        (a listed key occurs twice in one object)
//   "invalid length 1, expected struct ApiWord with 4 elements"   (array form with too few or too many
//   values)
//
// A record is read by `read_record` from a list of field descriptions made with `required`, `optional` and
// `defaulted`. Members are taken in document order, so the first fault in the text is the one reported; a
// missing required field is reported after the whole object was read, the first in field order.
// A record may also be written as an array of its field values in field order. In that form a value may only
// be left out at the end, and only for `defaulted` fields.
//
// Nothing here throws; the functions are pure and safe to call from any thread.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace recorder_core::base::strict_json {

struct Error {
    std::string message;

    std::string display() const { return message; }
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

struct Member;

// A number written with a fraction or an exponent, or an integer outside the 64-bit range.
struct Float {
    double value = 0;
    std::string text;  // as written in the document
};

// Valid JSON that no value can hold, with the reason that every typed reader fails with.
struct Unreadable {
    std::string reason;
};

class Value {
  public:
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;  // document order, duplicates kept
    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, Float, std::string, Array,
                                 Object, Unreadable>;

    Value() = default;
    // Constructs the alternative in place (no temporary variant to move from).
    template <class T>
    requires std::constructible_from<Storage, T&&> &&
        (!std::same_as<std::remove_cvref_t<T>, Value>)explicit Value(T&& value)
        : storage_(std::forward<T>(value)) {}

    const Storage& storage() const { return storage_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&storage_);
    }
    bool is_null() const { return std::holds_alternative<std::nullptr_t>(storage_); }

    // The value as an error message names it: "null", "boolean `true`", "integer `5`",
    // "floating point `1.5`", "string \"abc\"", "sequence", "map"; an unreadable value by its reason.
    std::string describe() const;

  private:
    Storage storage_{nullptr};
};

struct Member {
    std::string key;
    Value value;
};

// Parses exactly one JSON value. Nesting deeper than 128 arrays/objects is refused.
Result<Value> parse(std::string_view text);

// "invalid type: {value.describe()}, expected {expected}"; for an `Unreadable` value its reason.
Error invalid_type(const Value& value, std::string_view expected);

Result<std::string> read_string(const Value& value);
Result<bool> read_bool(const Value& value);
// Any JSON number, with or without fraction or exponent.
Result<double> read_f64(const Value& value);

namespace detail {
constexpr std::string_view integer_name(bool is_signed, std::size_t size) {
    constexpr std::string_view names[2][4] = {{"u8", "u16", "u32", "u64"}, {"i8", "i16", "i32", "i64"}};
    return names[is_signed ? 1 : 0][size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3];
}
Result<std::int64_t> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                                 std::string_view name);
Result<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max, std::string_view name);
}  // namespace detail

// A JSON integer (no fraction, no exponent) within the range of T; names the type as "u32", "i64", ...
template <std::integral T>
requires(!std::same_as<T, bool>) Result<T> read_integer(const Value& value) {
    constexpr std::string_view name = detail::integer_name(std::is_signed_v<T>, sizeof(T));
    if constexpr (std::is_signed_v<T>) {
        auto number =
            detail::read_signed(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name);
        if (!number) {
            return std::unexpected(std::move(number.error()));
        }
        return static_cast<T>(*number);
    } else {
        auto number = detail::read_unsigned(value, std::numeric_limits<T>::max(), name);
        if (!number) {
            return std::unexpected(std::move(number.error()));
        }
        return static_cast<T>(*number);
    }
}

// null → none, anything else through `read`.
template <class Read>
auto nullable(Read read) {
    using T = typename std::invoke_result_t<Read, const Value&>::value_type;
    return [read](const Value& value) -> Result<std::optional<T>> {
        if (value.is_null()) {
            return std::optional<T>{};
        }
        auto read_value = read(value);
        if (!read_value) {
            return std::unexpected(std::move(read_value.error()));
        }
        return std::optional<T>(std::move(*read_value));
    };
}

// A JSON array whose every element passes `read`.
template <class Read>
auto array_of(Read read) {
    using T = typename std::invoke_result_t<Read, const Value&>::value_type;
    return [read](const Value& value) -> Result<std::vector<T>> {
        const auto* array = value.get_if<Value::Array>();
        if (array == nullptr) {
            return std::unexpected(invalid_type(value, "a sequence"));
        }
        std::vector<T> result;
        result.reserve(array->size());
        for (const Value& element : *array) {
            auto item = read(element);
            if (!item) {
                return std::unexpected(std::move(item.error()));
            }
            result.push_back(std::move(*item));
        }
        return result;
    };
}

// ---- records ----

enum class Presence {
    required,   // missing: "missing field `key`"
    optional,   // missing or null: none
    defaulted,  // missing: the value of the initial record stays
};

template <class Record, class M, class Read>
struct Field {
    std::string_view key;
    M Record::*member;
    Read read;  // const Value& -> Result<M>
    Presence presence;
};

template <class Record, class M, class Read>
Field<Record, M, Read> required(std::string_view key, M Record::*member, Read read) {
    return {key, member, std::move(read), Presence::required};
}

// The member is an std::optional; `read` reads the value when it is neither missing nor null.
template <class Record, class M, class Read>
auto optional(std::string_view key, std::optional<M> Record::*member, Read read) {
    auto read_nullable = nullable(std::move(read));
    return Field<Record, std::optional<M>, decltype(read_nullable)>{key, member, std::move(read_nullable),
                                                                    Presence::optional};
}

template <class Record, class M, class Read>
Field<Record, M, Read> defaulted(std::string_view key, M Record::*member, Read read) {
    return {key, member, std::move(read), Presence::defaulted};
}

namespace detail {
Error duplicate_field(std::string_view key);
Error missing_field(std::string_view key);
Error invalid_length(std::size_t length, std::string_view record, std::size_t fields);

template <class Record, class F>
std::optional<Error> store(Record& record, const F& field, const Value& value) {
    auto read = field.read(value);
    if (!read) {
        return std::move(read.error());
    }
    record.*(field.member) = std::move(*read);
    return std::nullopt;
}

template <class Record, class... Fields, std::size_t... I>
Result<Record> read_record(const Value& value, std::string_view name, Record record,
                           const std::tuple<Fields...>& fields, std::index_sequence<I...>) {
    constexpr std::size_t count = sizeof...(Fields);
    std::optional<Error> error;

    if (const auto* object = value.get_if<Value::Object>()) {
        std::array<bool, count> seen{};
        for (const Member& member : *object) {
            // Finds the field of this key (if any) and reads the value into the record.
            auto visit = [&](const auto& field, bool& was_seen) {
                if (member.key != field.key) {
                    return false;
                }
                if (was_seen) {
                    error = duplicate_field(field.key);
                } else {
                    was_seen = true;
                    error = store(record, field, member.value);
                }
                return true;
            };
            (visit(std::get<I>(fields), seen[I]) || ...);
            if (error) {
                return std::unexpected(std::move(*error));
            }
        }
        auto finish = [&](const auto& field, bool was_seen) {
            if (was_seen) {
                return false;
            }
            if (field.presence == Presence::required) {
                error = missing_field(field.key);
                return true;
            }
            if (field.presence == Presence::optional) {
                record.*(field.member) = {};
            }
            return false;
        };
        (finish(std::get<I>(fields), seen[I]) || ...);
    } else if (const auto* array = value.get_if<Value::Array>()) {
        if (array->size() > count) {
            return std::unexpected(invalid_length(array->size(), name, count));
        }
        auto take = [&](const auto& field, std::size_t index) {
            if (index < array->size()) {
                error = store(record, field, (*array)[index]);
            } else if (field.presence != Presence::defaulted) {
                error = invalid_length(array->size(), name, count);
            }
            return error.has_value();
        };
        (take(std::get<I>(fields), I) || ...);
    } else {
        error = invalid_type(value, "struct " + std::string(name));
    }
    if (error) {
        return std::unexpected(std::move(*error));
    }
    return record;
}
}  // namespace detail

// Reads the record named `name` (used in messages as "struct {name}") from an object or an array, starting
// from `initial` (the values of `defaulted` fields that are missing).
template <class Record, class... Fields>
Result<Record> read_record(const Value& value, std::string_view name, Record initial,
                           const Fields&... fields) {
    return detail::read_record(value, name, std::move(initial), std::forward_as_tuple(fields...),
                               std::index_sequence_for<Fields...>{});
}

}  // namespace recorder_core::base::strict_json
