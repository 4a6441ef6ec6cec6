#include "recorder_core/base/strict_json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace recorder_core::base::strict_json {
namespace {

// Deep enough for any record we read; shallow enough that building and destroying the tree (both recursive)
// cannot exhaust the stack on hostile input.
constexpr std::size_t max_depth = 128;

// Builds the Value tree from the parser's events. Unlike a DOM of the JSON library it keeps duplicate keys.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool null() override { return put(Value(nullptr)); }
    bool boolean(bool value) override { return put(Value(value)); }
    bool number_integer(number_integer_t value) override { return put(Value(std::int64_t{value})); }
    bool number_unsigned(number_unsigned_t value) override { return put(Value(std::uint64_t{value})); }
    bool number_float(number_float_t value, const string_t& text) override {
        if (!std::isfinite(value)) {
            return fail(fmt::format("number out of range: {}", text));
        }
        return put(Value(Float{value, text}));
    }
    bool string(string_t& value) override { return put(Value(std::move(value))); }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }
    bool start_object(std::size_t) override { return open(Value::Object{}); }
    bool key(string_t& key) override {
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
    };
    return std::visit(Describe{}, storage_);
}

Result<Value> parse(std::string_view text) {
    // The JSON library skips a byte order mark; a strict reader must not, it is no JSON white space.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(Error{"parse error at line 1, column 1: byte order mark before the value"});
    }
    TreeBuilder builder;
    try {
        nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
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
