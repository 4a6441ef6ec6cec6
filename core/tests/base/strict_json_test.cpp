/*
 * Tests a strict JSON parser together with typed readers. sj::parse turns text into an sj::Value
 * or an error. Readers built from read_record, required, optional, defaulted, array_of and
 * nullable then turn that Value into a typed result. parse_and chains the two steps so each case
 * checks one text end to end, and error_of reduces a result to its message. A record reads from an
 * object by exact key or from an array by position. Values the parser cannot hold, such as
 * out-of-range numbers or lone surrogates, fail only the reader that asks for them.
 */
#include "recorder_core/base/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sj = recorder_core::base::strict_json;

namespace {

// The target of read_word; count is an unsigned 32-bit field, so the reader range-checks it.
struct JsonWord {
    std::string text;
    double start = 0;
    std::optional<std::string> speaker;
    std::uint32_t count = 0;
};

sj::Result<JsonWord> read_word(const sj::Value& value) {
    // The order of the descriptors sets the array positions: an array must have exactly four
    // elements, bound to word, start, speaker and count in turn. The optional speaker still takes
    // a slot. "Word" is the name quoted in length and type errors.
    return sj::read_record(value, "Word", JsonWord{}, sj::required("word", &JsonWord::text, sj::read_string),
                           sj::required("start", &JsonWord::start, sj::read_f64),
                           sj::optional("speaker", &JsonWord::speaker, sj::read_string),
                           sj::required("count", &JsonWord::count, sj::read_integer<std::uint32_t>));
}

// Every field has a default, as in a configuration record.
struct Options {
    // These initial values survive when a key is absent or an array ends early.
    std::string name = "standard";
    std::uint64_t limit = 5;
    friend bool operator==(const Options&, const Options&) = default;
};

// A defaulted field may be left out of an object or off the end of an array, but a null that is
// present is still a type error.
sj::Result<Options> read_options(const sj::Value& value) {
    return sj::read_record(value, "Options", Options{},
                           sj::defaulted("name", &Options::name, sj::read_string),
                           sj::defaulted("limit", &Options::limit, sj::read_integer<std::uint64_t>));
}

// The lambda's return type is the reader's result type, so a parse error is passed on as that
// type's unexpected value and the reader runs only on a parsed Value.
template <class Read>
auto parse_and(Read read) {
    return [read](std::string_view text) -> decltype(read(sj::Value{})) {
        auto value = sj::parse(text);
        if (!value) {
            return std::unexpected(value.error());
        }
        return read(*value);
    };
}

// "<ok>" stands in for success, so comparing against an expected message fails with readable
// output.
std::string error_of(const auto& result) {
    return result ? std::string("<ok>") : result.error().message;
}

TEST(StrictJson, ReadsRecordFromObjectOrArray) {
    // Unknown keys are skipped whatever they hold and may repeat; only known keys must be unique.
    // The integer 1 is accepted for an f64 field.
    auto word = parse_and(read_word)(R"({"count": 2, "extra": {"nested": [1, {"x": null}]}, "word": "Moin",
                                      "start": 1, "extra": "twice is fine for unknown keys"})");
    ASSERT_TRUE(word) << word.error().message;
    EXPECT_EQ(word->text, "Moin");
    EXPECT_EQ(word->start, 1.0);
    EXPECT_EQ(word->speaker, std::nullopt);
    EXPECT_EQ(word->count, 2u);

    // Elements bind by position. 4294967295 is the largest u32 and still fits.
    auto from_array = parse_and(read_word)(R"(["Servus", 1.5e0, "A", 4294967295])");
    ASSERT_TRUE(from_array) << from_array.error().message;
    EXPECT_EQ(from_array->start, 1.5);
    EXPECT_EQ(from_array->speaker, "A");
    EXPECT_EQ(from_array->count, 4294967295u);

    auto escaped_key = parse_and(read_word)(R"({"w\u006frd": "x", "start": 0, "speaker": null, "count": 0})");
    ASSERT_TRUE(escaped_key) << escaped_key.error().message;
    EXPECT_EQ(escaped_key->speaker, std::nullopt);
}

TEST(StrictJson, RefusesWithTheFirstFault) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    // Each text fails on one fault. Field names match case-sensitively, so "Word" counts as an
    // unknown key and word is then missing. When several faults exist, the one met first in the
    // text is reported: count comes before word here.
    const Case cases[] = {
        {"missing", R"({"start": 1, "count": 1})", "missing field `word`"},
        {"duplicate", R"({"word": "a", "word": "b", "start": 1, "count": 1})", "duplicate field `word`"},
        {"key case counts", R"({"Word": "a", "start": 1, "count": 1})", "missing field `word`"},
        {"null is not missing", R"({"word": null, "start": 1, "count": 1})",
         "invalid type: null, expected a string"},
        {"number for string", R"({"word": 5, "start": 1, "count": 1})",
         "invalid type: integer `5`, expected a string"},
        {"string for number", R"({"word": "a", "start": "1", "count": 1})",
         "invalid type: string \"1\", expected f64"},
        {"optional of wrong type", R"({"word": "a", "start": 1, "speaker": 3, "count": 1})",
         "invalid type: integer `3`, expected a string"},
        {"negative", R"({"word": "a", "start": 1, "count": -1})",
         "invalid value: integer `-1`, expected u32"},
        {"too large", R"({"word": "a", "start": 1, "count": 4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"fraction", R"({"word": "a", "start": 1, "count": 1.0})",
         "invalid type: floating point `1.0`, expected u32"},
        {"document order decides", R"({"count": true, "word": 1})",
         "invalid type: boolean `true`, expected u32"},
        {"short array", R"(["a", 1, null])", "invalid length 3, expected struct Word with 4 elements"},
        {"long array", R"(["a", 1, null, 1, 2])", "invalid length 5, expected struct Word with 4 elements"},
        {"other top level", R"("word")", "invalid type: string \"word\", expected struct Word"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(parse_and(read_word)(c.text)), c.message) << c.name;
    }
}

TEST(StrictJson, DefaultedFieldsMayBeLeftOut) {
    // An empty object keeps both defaults.
    auto empty = parse_and(read_options)("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->name, "standard");
    EXPECT_EQ(empty->limit, 5u);

    // A one-element array fills name and leaves limit at 5.
    auto short_array = parse_and(read_options)(R"(["x"])");
    ASSERT_TRUE(short_array);
    EXPECT_EQ(short_array->name, "x");
    EXPECT_EQ(short_array->limit, 5u);

    // The largest u64 fits the u64 reader exactly.
    auto max = parse_and(read_options)(R"({"limit": 18446744073709551615})");
    ASSERT_TRUE(max);
    EXPECT_EQ(max->limit, UINT64_MAX);

    // null is not treated like a left-out key.
    EXPECT_EQ(error_of(parse_and(read_options)(R"({"name": null})")),
              "invalid type: null, expected a string");
    // Extra array elements fail even when every field has a default.
    EXPECT_EQ(error_of(parse_and(read_options)(R"(["x", 1, 2])")),
              "invalid length 3, expected struct Options with 2 elements");
}

TEST(StrictJson, ParsesExactlyOneValue) {
    // Space, tab, CR and LF may surround the value.
    EXPECT_TRUE(sj::parse(" \t\r\n{}\n "));
    // Each entry breaks the grammar in one place, from empty input and a second value to a
    // trailing comma, a comment, a form feed after the value or a cut-off escape.
    for (const char* text : {"", "   ", "{} {}", "{}x", "{\"a\": 1,}", "[1,]", "{\"a\" 1}", "// c\n{}",
                             "{\"a\": \"\xff\"}", "\xef\xbb\xbf{}", "NaN", "{} \f", R"(["\ud800\u12"])"}) {
        auto parsed = sj::parse(text);
        EXPECT_FALSE(parsed) << '"' << text << '"';
        if (!parsed) {
            EXPECT_FALSE(parsed.error().message.empty());
            // A refusal must carry its own wording, not text starting with "[json.exception".
            EXPECT_FALSE(parsed.error().message.starts_with("[json.exception"));
        }
    }
}

// Valid JSON that no value can hold is skipped under an unknown key and fails the reader that reads it; a
// surrogate pair and escapes that only look like one (an escaped backslash before "u") are read as usual.
TEST(StrictJson, ValuesThatCannotBeHeldFailOnlyTheirReader) {
    struct Case {
        const char* name;
        std::string text;
        sj::Result<Options> expected;
    };
    const Case cases[] = {
        {"a number beyond a double, unknown", R"({"x": 1e400, "name": "a"})", Options{"a", 5}},
        {"a negative one in a list, unknown", R"({"x": [-1e400, {"y": 2e308}], "name": "a"})",
         Options{"a", 5}},
        {"a lone high surrogate, unknown", R"({"x": "\ud800", "name": "a"})", Options{"a", 5}},
        {"a lone low surrogate, unknown", R"({"x": ["ab\uDC00c"], "name": "a"})", Options{"a", 5}},
        {"two high surrogates, unknown", R"({"x": "\ud800\ud800", "name": "a"})", Options{"a", 5}},
        {"a number too close to zero, taken as zero", R"({"x": 1e-400, "limit": 7})", Options{"standard", 7}},
        {"an exponent beyond any digits", R"({"x": -1e99999999999999999999, "name": "a"})", Options{"a", 5}},
        {"a key with a lone surrogate", R"({"\ud800": 1, "name": "a"})", Options{"a", 5}},
        {"a surrogate pair", R"({"name": "\ud834\udd1e"})", Options{"\U0001D11E", 5}},
        {"an escaped backslash before u", R"({"name": "\\ud800"})", Options{"\\ud800", 5}},
        {"a number beyond a double, read", R"({"limit": 1e400})",
         std::unexpected(sj::Error{"number out of range: 1e400"})},
        {"a lone surrogate, read", R"({"x": "\ud800", "name": "a\udc01b\ud800"})",
         std::unexpected(sj::Error{"lone surrogate in hex escape: \\udc01"})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_and(read_options)(c.text), c.expected) << c.name;
    }
    // array_of passes an element's failure on, so one bad number fails the whole list.
    auto in_a_list = parse_and(sj::array_of(sj::read_f64))("[1, 1e999]");
    ASSERT_FALSE(in_a_list);
    EXPECT_EQ(in_a_list.error().message, "number out of range: 1e999");
}

TEST(StrictJson, ANulByteIsNoEndOfTheText) {
    using namespace std::string_view_literals;
    // The view's length ends the text, not a NUL, so a NUL anywhere, even after a complete value,
    // makes parse fail.
    for (std::string_view text : {"[1]\0garbage"sv, "[1]\0"sv, "{\"language\": \"fr\"}\0{}"sv, "\0[1]"sv,
                                  "[1,\0 2]"sv, "\"a\0b\""sv}) {
        EXPECT_FALSE(sj::parse(text)) << text.size() << " bytes";
    }
}

TEST(StrictJson, RefusesHostileNesting) {
    // 128 nested arrays parse. 100000 open brackets stop with a recursion error instead of an
    // unbalanced-input message.
    EXPECT_TRUE(sj::parse(std::string(128, '[') + std::string(128, ']')));
    auto deep = sj::parse(std::string(100000, '['));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(StrictJson, ReadsNestedListsAndNullables) {
    // nullable maps null to nullopt and otherwise runs the inner reader.
    // read_integer<std::int16_t> range-checks, so -32768 fits and 32768 does not.
    auto read = parse_and(sj::array_of(sj::nullable(sj::read_integer<std::int16_t>)));
    auto list = read("[1, null, -32768]");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<std::optional<std::int16_t>>{1, std::nullopt, -32768}));
    EXPECT_EQ(error_of(read("[32768]")), "invalid value: integer `32768`, expected i16");
    // array_of refuses an object with a "map" type error.
    EXPECT_EQ(error_of(read("{}")), "invalid type: map, expected a sequence");
}

}  // namespace
