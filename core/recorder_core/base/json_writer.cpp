/*
 * Builds compact JSON by appending each token to one string as it is written. The only state is
 * for commas: each open object or array pushes a flag on has_element_ that says whether it already
 * holds an element. separate() runs before every key and value and writes the comma from that
 * flag. after_key_ lets the value that follows a key skip that step. Calls must nest, so each end_
 * closes the latest begin_.
 */
#include "recorder_core/base/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include "recorder_core/base/utf8.hpp"

namespace recorder_core::base::json {
namespace {

void append_escape(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
    }
}

// The runs of characters that need no escape are copied whole: a long list is mostly such runs.
void append_escaped(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass through, so UTF-8 sequences are copied as they are; string() has
        // already replaced any invalid ones.
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // Flushes the plain run before this byte, then its escape. For a"b this copies a, writes
        // \", and moves run to b.
        out.append(text, run, i - run);
        append_escape(out, c);
        run = i + 1;
    }
    out.append(text, run);
    out += '"';
}

template <typename Number>
void append_number(std::string& out, Number value) {
    char buffer[32];
    // Without a format, to_chars gives the shortest text that reads back as the same value.
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
}

}  // namespace

void JsonWriter::separate() {
    // The value after a key writes no comma, because the key already counted as the member's
    // element.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At the top level no container is open, so no comma is written.
    if (!has_element_.empty()) {
        if (has_element_.back()) {
            text_ += ',';
        }
        has_element_.back() = true;
    }
}

JsonWriter& JsonWriter::begin_object() {
    separate();
    text_ += '{';
    has_element_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    text_ += '}';
    has_element_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    separate();
    text_ += '[';
    has_element_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    text_ += ']';
    has_element_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::line_break() {
    text_ += '\n';
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    append_escaped(text_, name);
    text_ += ':';
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    if (utf8::is_valid(text)) {
        append_escaped(text_, text);
    } else {
        append_escaped(text_, utf8::lossy(text));
    }
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    separate();
    append_number(text_, value);
    return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t value) {
    separate();
    append_number(text_, value);
    return *this;
}

JsonWriter& JsonWriter::real(double value) {
    return real_number(value);
}

JsonWriter& JsonWriter::real32(float value) {
    return real_number(value);
}

template <typename Real>
JsonWriter& JsonWriter::real_number(Real value) {
    if (!std::isfinite(value)) {
        return null();
    }
    separate();
    // The search starts at this number, so an 'e' or '.' in earlier text is not counted.
    std::size_t start = text_.size();
    append_number(text_, value);
    // A whole number keeps its point ("0.0"), so that the page reads it as the float it is.
    if (text_.find_first_of(".e", start) == std::string::npos) {
        text_ += ".0";
    }
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    text_ += "null";
    return *this;
}

JsonWriter& JsonWriter::reserve(std::size_t bytes) {
    text_.reserve(bytes);
    return *this;
}

std::string JsonWriter::take() {
    // Resetting the flags and after_key_ lets the writer start a new document, even when
    // containers were left open.
    has_element_.clear();
    after_key_ = false;
    return std::exchange(text_, {});
}

}  // namespace recorder_core::base::json
