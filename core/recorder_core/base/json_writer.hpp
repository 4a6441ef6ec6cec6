#pragma once
// Compact JSON text written straight into one string, for the values the page receives (the call list of
// thousands of entries among them): no document tree is built. Keys and values come in the order they are
// written. Strings are escaped as JSON requires and written in UTF-8 as they are; bytes that are not valid
// UTF-8 become U+FFFD. Numbers: integers exactly; 64-bit floats in their shortest exact form, 32-bit floats
// in the shortest form that reads back as the same float, both with ".0" on a whole number; a float that is
// not finite is null.
//
// A value type: not thread-safe, no locks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace recorder_core::base::json {

class JsonWriter {
  public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // The key of the next member of the open object.
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& integer(std::int64_t value);
    JsonWriter& unsigned_integer(std::uint64_t value);
    JsonWriter& real(double value);
    JsonWriter& real32(float value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // A line break, which JSON reads as blank space: after a value, before the comma of the next one.
    JsonWriter& line_break();

    // Room for `bytes` of text, so that a long text is not copied as it grows.
    JsonWriter& reserve(std::size_t bytes);
    // The text written so far; the writer is empty afterwards.
    std::string take();

  private:
    // Writes the comma before a value or key when its container already holds one.
    void separate();
    template <typename Real>
    JsonWriter& real_number(Real value);

    std::string text_;
    std::vector<bool> has_element_;  // per open container
    bool after_key_ = false;
};

}  // namespace recorder_core::base::json
