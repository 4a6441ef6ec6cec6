#include "recorder_core/base/strict_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace recorder_core::base::strict_json {
namespace {

// Deep enough for any record we read; shallow enough that building and destroying the tree (both recursive)
// cannot exhaust the stack on hostile input.
constexpr std::size_t max_depth = 128;

// The JSON library refuses a whole text for one value it cannot hold, though the text is valid JSON: a lone
// surrogate escape in a string, a number beyond a double's range. Such values are written in a form it
// holds, of the same length so that its positions stay right (U+FFFD for the escape, a zero for the
// number), and noted by their place among all strings and keys, or among all numbers, in document order.
struct Unholdable {
    std::string text;
    std::vector<std::size_t> strings;   // ascending
    std::vector<std::string> escapes;   // the first lone escape of each of those strings
    std::vector<std::size_t> numbers;   // ascending
    std::vector<std::string> numerals;  // each of those numbers as written
};

std::optional<unsigned> hex_escape(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    unsigned unit = 0;
    for (char digit : text.substr(at + 2, 4)) {
        unsigned value = 0;
        if (digit >= '0' && digit <= '9') {
            value = static_cast<unsigned>(digit - '0');
        } else if (digit >= 'a' && digit <= 'f') {
            value = static_cast<unsigned>(digit - 'a' + 10);
        } else if (digit >= 'A' && digit <= 'F') {
            value = static_cast<unsigned>(digit - 'A' + 10);
        } else {
            return std::nullopt;
        }
        unit = unit * 16 + value;
    }
    return unit;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the JSON number at the start of `text`, or 0 when none starts there.
std::size_t number_length(std::string_view text) {
    std::size_t at = 0;
    auto digits = [&] {
        std::size_t from = at;
        while (at < text.size() && is_digit(text[at])) {
            ++at;
        }
        return at - from;
    };
    if (at < text.size() && text[at] == '-') {
        ++at;
    }
    if (at < text.size() && text[at] == '0') {
        ++at;
    } else if (digits() == 0) {
        return 0;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (digits() == 0) {
            return 0;
        }
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (digits() == 0) {
            return 0;
        }
    }
    return at;
}

// Whether a JSON number is too large for a double (one too close to zero the library takes as zero).
bool beyond_a_double(std::string_view numeral) {
    double value = 0;
    if (std::from_chars(numeral.data(), numeral.data() + numeral.size(), value).ec !=
        std::errc::result_out_of_range) {
        return false;
    }
    // Out of range either way: the number is too large when its first significant digit stands above the
    // units, counting the exponent.
    std::string_view rest = numeral.substr(numeral.starts_with('-') ? 1 : 0);
    const std::size_t exponent_at = rest.find_first_of("eE");
    std::string_view mantissa = rest.substr(0, exponent_at);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) {
        return false;  // zero
    }
    long long magnitude =
        first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point - 1);
    if (exponent_at != std::string_view::npos) {
        std::string_view exponent = rest.substr(exponent_at + 1);
        const bool negative = exponent.starts_with('-');
        exponent.remove_prefix(exponent.starts_with('-') || exponent.starts_with('+') ? 1 : 0);
        long long power = 0;
        if (std::from_chars(exponent.data(), exponent.data() + exponent.size(), power).ec != std::errc{}) {
            return !negative;  // an exponent beyond any mantissa's digits
        }
        magnitude += negative ? -power : power;
    }
    return magnitude > 0;
}

Unholdable replace_unholdable(std::string_view text) {
    Unholdable result{std::string(text), {}, {}, {}, {}};
    bool in_string = false;
    std::size_t strings = 0;
    std::size_t numbers = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!in_string) {
            if (text[at] == '"') {
                in_string = true;
                ++strings;
            } else if (std::size_t length = number_length(text.substr(at)); length > 0) {
                const std::string_view numeral = text.substr(at, length);
                if (beyond_a_double(numeral)) {
                    result.numbers.push_back(numbers);
                    result.numerals.emplace_back(numeral);
                    // "0", "0.0", "0.00", ...: a number of the same length that any double holds.
                    std::string zero =
                        length < 3 ? std::string(length, '0') : "0." + std::string(length - 2, '0');
                    result.text.replace(at, length, zero);
                }
                ++numbers;
                at += length - 1;
            }
            continue;
        }
        if (text[at] == '"') {
            in_string = false;
            continue;
        }
        if (text[at] != '\\') {
            continue;
        }
        auto unit = hex_escape(text, at);
        if (!unit) {
            ++at;  // the escaped character
            continue;
        }
        bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
        bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
        if (high) {
            if (auto next = hex_escape(text, at + 6); next && *next >= 0xDC00 && *next <= 0xDFFF) {
                at += 11;  // the pair
                continue;
            }
        }
        if (high || low) {
            if (result.strings.empty() || result.strings.back() != strings - 1) {
                result.strings.push_back(strings - 1);
                result.escapes.emplace_back(text.substr(at, 6));
            }
            result.text.replace(at, 6, "\\ufffd");
        }
        at += 5;
    }
    return result;
}

// The note of the `index`th of the values `places` lists, if it is one of them.
std::optional<std::string_view> noted(const std::vector<std::size_t>& places,
                                      const std::vector<std::string>& notes, std::size_t index) {
    auto found = std::ranges::lower_bound(places, index);
    if (found == places.end() || *found != index) {
        return std::nullopt;
    }
    return notes[static_cast<std::size_t>(found - places.begin())];
}

// Builds the Value tree from the parser's events. Unlike a DOM of the JSON library it keeps duplicate keys.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit TreeBuilder(const Unholdable& unholdable) : unholdable_(unholdable) {}

    bool null() override { return put(Value(nullptr)); }
    bool boolean(bool value) override { return put(Value(value)); }
    bool number_integer(number_integer_t value) override {
        ++numbers_seen_;
        return put(Value(std::int64_t{value}));
    }
    bool number_unsigned(number_unsigned_t value) override {
        ++numbers_seen_;
        return put(Value(std::uint64_t{value}));
    }
    bool number_float(number_float_t value, const string_t& text) override {
        if (auto numeral = noted(unholdable_.numbers, unholdable_.numerals, numbers_seen_++)) {
            return put(Value(Unreadable{fmt::format("number out of range: {}", *numeral)}));
        }
        return put(Value(Float{value, text}));
    }
    bool string(string_t& value) override {
        if (auto escape = lone_escape()) {
            return put(Value(Unreadable{fmt::format("lone surrogate in hex escape: {}", *escape)}));
        }
        return put(Value(std::move(value)));
    }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }
    bool start_object(std::size_t) override { return open(Value::Object{}); }
    bool key(string_t& key) override {
        // A key with a lone surrogate names no field; it keeps its U+FFFD.
        lone_escape();
        key_ = std::move(key);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::Array{}); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& fault) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 5: ..." without the library's tag.
        std::string_view text = fault.what();
        if (auto tag_end = text.find("] "); text.starts_with('[') && tag_end != std::string_view::npos) {
            text.remove_prefix(tag_end + 2);
        }
        return fail(std::string(text));
    }

    Result<Value> result() && {
        if (error_) {
            return std::unexpected(std::move(*error_));
        }
        if (!root_) {
            return std::unexpected(Error{"EOF while parsing a value"});
        }
        return std::move(*root_);
    }

  private:
    // An open array or object, with the key of the member whose value comes next.
    struct Frame {
        Value::Storage container;
        std::string key;
    };

    // Counts one more string or key; answers its first lone surrogate escape when it had one.
    std::optional<std::string_view> lone_escape() {
        return noted(unholdable_.strings, unholdable_.escapes, strings_seen_++);
    }

    bool fail(std::string message) {
        if (!error_) {
            error_ = Error{std::move(message)};
        }
        return false;
    }

    bool open(Value::Storage container) {
        if (stack_.size() >= max_depth) {
            return fail("recursion limit exceeded");
        }
        stack_.push_back(Frame{std::move(container), std::move(key_)});
        return true;
    }

    bool close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        key_ = std::move(frame.key);
        return put(Value(std::move(frame.container)));
    }

    bool put(Value value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Value::Storage& container = stack_.back().container;
        if (auto* array = std::get_if<Value::Array>(&container)) {
            array->push_back(std::move(value));
        } else {
            std::get<Value::Object>(container).push_back(Member{std::move(key_), std::move(value)});
        }
        return true;
    }

    const Unholdable& unholdable_;
    std::size_t strings_seen_ = 0;
    std::size_t numbers_seen_ = 0;
    std::vector<Frame> stack_;
    std::string key_;
    std::optional<Value> root_;
    std::optional<Error> error_;
};

}  // namespace

std::string Value::describe() const {
    struct Describe {
        std::string operator()(std::nullptr_t) const { return "null"; }
        std::string operator()(bool v) const { return fmt::format("boolean `{}`", v); }
        std::string operator()(std::int64_t v) const { return fmt::format("integer `{}`", v); }
        std::string operator()(std::uint64_t v) const { return fmt::format("integer `{}`", v); }
        std::string operator()(const Float& v) const { return fmt::format("floating point `{}`", v.text); }
        std::string operator()(const std::string& v) const { return fmt::format("string \"{}\"", v); }
        std::string operator()(const Array&) const { return "sequence"; }
        std::string operator()(const Object&) const { return "map"; }
        std::string operator()(const Unreadable& v) const { return v.reason; }
    };
    return std::visit(Describe{}, storage_);
}

Result<Value> parse(std::string_view text) {
    // The JSON library skips a byte order mark; a strict reader must not, it is no JSON white space.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(Error{"parse error at line 1, column 1: byte order mark before the value"});
    }
    const Unholdable unholdable = replace_unholdable(text);
    TreeBuilder builder(unholdable);
    try {
        nlohmann::json::sax_parse(unholdable.text.begin(), unholdable.text.end(), &builder,
                                  nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& fault) {
        // Only allocation failures can get here; the builder reports every parse fault itself.
        return std::unexpected(Error{fault.what()});
    }
    auto value = std::move(builder).result();
    // The JSON library takes a NUL byte for the end of the input and stops there; here it is a byte like any
    // other, and no raw NUL can be part of a value, so a parsed value followed by one has trailing garbage.
    if (value && text.find('\0') != std::string_view::npos) {
        return std::unexpected(Error{"trailing characters after the value: a NUL byte"});
    }
    return value;
}

Error invalid_type(const Value& value, std::string_view expected) {
    if (const auto* unreadable = value.get_if<Unreadable>()) {
        return Error{unreadable->reason};
    }
    return Error{fmt::format("invalid type: {}, expected {}", value.describe(), expected)};
}

Result<std::string> read_string(const Value& value) {
    if (const auto* text = value.get_if<std::string>()) {
        return *text;
    }
    return std::unexpected(invalid_type(value, "a string"));
}

Result<bool> read_bool(const Value& value) {
    if (const auto* flag = value.get_if<bool>()) {
        return *flag;
    }
    return std::unexpected(invalid_type(value, "a boolean"));
}

Result<double> read_f64(const Value& value) {
    if (const auto* number = value.get_if<Float>()) {
        return number->value;
    }
    if (const auto* number = value.get_if<std::int64_t>()) {
        return static_cast<double>(*number);
    }
    if (const auto* number = value.get_if<std::uint64_t>()) {
        return static_cast<double>(*number);
    }
    return std::unexpected(invalid_type(value, "f64"));
}

namespace detail {

Result<std::int64_t> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                                 std::string_view name) {
    if (const auto* number = value.get_if<std::int64_t>()) {
        if (*number >= min && *number <= max) {
            return *number;
        }
    } else if (const auto* number = value.get_if<std::uint64_t>()) {
        if (*number <= static_cast<std::uint64_t>(max)) {
            return static_cast<std::int64_t>(*number);
        }
    } else {
        return std::unexpected(invalid_type(value, name));
    }
    return std::unexpected(Error{fmt::format("invalid value: {}, expected {}", value.describe(), name)});
}

Result<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max, std::string_view name) {
    if (const auto* number = value.get_if<std::uint64_t>()) {
        if (*number <= max) {
            return *number;
        }
    } else if (const auto* number = value.get_if<std::int64_t>()) {
        if (*number >= 0 && static_cast<std::uint64_t>(*number) <= max) {
            return static_cast<std::uint64_t>(*number);
        }
    } else {
        return std::unexpected(invalid_type(value, name));
    }
    return std::unexpected(Error{fmt::format("invalid value: {}, expected {}", value.describe(), name)});
}

Error duplicate_field(std::string_view key) {
    return Error{fmt::format("duplicate field `{}`", key)};
}

Error missing_field(std::string_view key) {
    return Error{fmt::format("missing field `{}`", key)};
}

Error invalid_length(std::size_t length, std::string_view record, std::size_t fields) {
    return Error{fmt::format("invalid length {}, expected struct {} with {} element{}", length, record,
                             fields, fields == 1 ? "" : "s")};
}

}  // namespace detail
}  // namespace recorder_core::base::strict_json
