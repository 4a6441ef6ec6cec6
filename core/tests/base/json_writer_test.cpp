// The JSON text writer: separators in nested containers, escapes, broken UTF-8 and number forms.
#include <gtest/gtest.h>

#include <limits>

#include "recorder_core/base/json_writer.hpp"

namespace {

using recorder_core::base::json::JsonWriter;

struct Case {
    const char* name;
    void (*write)(JsonWriter&);
    const char* expected;
};

TEST(JsonWriter, Texts) {
    const Case cases[] = {
        {"empty containers",
         [](JsonWriter& w) {
             w.begin_object()
                 .key("a")
                 .begin_array()
                 .end_array()
                 .key("b")
                 .begin_object()
                 .end_object()
                 .end_object();
         },
         R"({"a":[],"b":{}})"},
        {"nested separators",
         [](JsonWriter& w) {
             w.begin_array()
                 .integer(1)
                 .begin_object()
                 .key("x")
                 .null()
                 .key("y")
                 .boolean(false)
                 .end_object()
                 .string("z")
                 .end_array();
         },
         R"([1,{"x":null,"y":false},"z"])"},
        {"escapes", [](JsonWriter& w) { w.string("\"\\\b\f\n\r\t\x01\x1f\x7f ü"); },
         "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f ü\""},
        {"plain runs around escapes, in keys too",
         [](JsonWriter& w) { w.begin_object().key("k\"ey").string("ab\"cd\nef\\").end_object(); },
         R"({"k\"ey":"ab\"cd\nef\\"})"},
        {"line breaks between the elements",
         [](JsonWriter& w) {
             w.begin_array().begin_object().end_object().line_break().integer(2).line_break().end_array();
         },
         "[{}\n,2\n]"},
        {"broken UTF-8 becomes U+FFFD",
         [](JsonWriter& w) {
             w.string(
                 "a\xff"
                 "b");
         },
         "\"a\xef\xbf\xbd"
         "b\""},
        {"whole 64-bit floats keep a fraction",
         [](JsonWriter& w) { w.begin_array().real(2).real(0.5).real(3725.25).end_array(); },
         "[2.0,0.5,3725.25]"},
        {"floats that are not finite",
         [](JsonWriter& w) {
             w.begin_array()
                 .real(std::numeric_limits<double>::infinity())
                 .real32(std::numeric_limits<float>::quiet_NaN())
                 .end_array();
         },
         "[null,null]"},
        {"32-bit floats in their shortest form",
         [](JsonWriter& w) { w.begin_array().real32(0.1F).real32(1.0F).real32(0.0F).end_array(); },
         "[0.1,1.0,0.0]"},
        {"integer limits",
         [](JsonWriter& w) {
             w.begin_array()
                 .integer(std::numeric_limits<std::int64_t>::min())
                 .unsigned_integer(std::numeric_limits<std::uint64_t>::max())
                 .end_array();
         },
         "[-9223372036854775808,18446744073709551615]"},
    };
    for (const Case& c : cases) {
        JsonWriter writer;
        c.write(writer);
        EXPECT_EQ(writer.take(), c.expected) << c.name;
    }
}

}  // namespace
