/*
 * Tests merge_track_words, which turns a microphone word list and an output word list into sorted
 * speaker segments, and coalesce_segments, which joins neighbouring segments of one speaker.
 * Microphone words always belong to the user. Output words get remote numbers from their labels in
 * order of first appearance. Words join a segment when the gap to it is at most 1.5 seconds.
 * Segments are ordered by start and then by speaker, and adjacent segments of one speaker merge
 * after that ordering. Several cases feed NaN and infinite times, so results are compared with a
 * check that treats NaN as equal to NaN.
 */
#include "recorder_core/transcript/transcript_assembly.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

using namespace recorder_core::transcript;

namespace recorder_core::transcript {
// Lets gtest print segments readably in failure messages. It is found by argument-dependent
// lookup, which is why it sits in the segment's namespace.
void PrintTo(const Segment& s, std::ostream* os) {
    *os << "{\"" << s.text << "\", ";
    if (auto number = s.speaker.remote_number()) {
        *os << "remote:" << *number;
    } else {
        *os << "me";
    }
    *os << ", " << s.start << ", " << s.end << "}";
}
}  // namespace recorder_core::transcript

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// An absent speaker label makes an unlabelled word. On the output track, all such words share one
// remote number.
Word w(const char* text, double start, double end, std::optional<std::string> speaker = std::nullopt) {
    return Word{text, start, end, std::move(speaker)};
}

const SpeakerKey me = SpeakerKey::me();
SpeakerKey remote(std::uint32_t n) {
    return SpeakerKey::remote(n);
}

// Segments equal field by field, where NaN equals NaN (the inputs carry NaN through on purpose).
bool same(double a, double b) {
    // An explicit NaN check is needed because NaN compares unequal to itself under ==.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}
// Compares the sizes first, then each field in turn. On failure it prints both lists in full.
testing::AssertionResult same_segments(const std::vector<Segment>& actual,
                                       const std::vector<Segment>& expected) {
    bool equal = actual.size() == expected.size();
    // The loop stops at the first segment that differs.
    for (std::size_t i = 0; equal && i < actual.size(); ++i) {
        equal = actual[i].text == expected[i].text && actual[i].speaker == expected[i].speaker &&
                same(actual[i].start, expected[i].start) && same(actual[i].end, expected[i].end);
    }
    if (equal) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "actual " << testing::PrintToString(actual) << "\nexpected "
                                       << testing::PrintToString(expected);
}

// One table row: the two input tracks and the segments merge_track_words must return.
struct AssemblyCase {
    const char* name;
    std::vector<Word> mic;
    std::vector<Word> out;
    std::vector<Segment> expected;
};

}  // namespace

TEST(TranscriptAssembly, WordListsBecomeSegments) {
    const AssemblyCase cases[] = {
        {"both tracks empty", {}, {}, {}},
        {"empty microphone track",
         {},
         {w("hi", 0, 1, "A"), w("du", 1, 2, "A")},
         {{"hi du", remote(1), 0, 2}}},
        {"empty output track", {w("hallo", 0, 1)}, {}, {{"hallo", me, 0, 1}}},
        {"gap exactly at the limit joins", {w("a", 0, 1), w("b", 2.5, 3)}, {}, {{"a b", me, 0, 3}}},
        {"gap just below the limit joins", {w("a", 0, 1), w("b", 2.4999999, 3)}, {}, {{"a b", me, 0, 3}}},
        {"gap just above the limit splits",
         {w("a", 0, 1), w("b", 2.5000001, 3)},
         {},
         {{"a", me, 0, 1}, {"b", me, 2.5000001, 3}}},
        {"overlapping words join and keep the largest end",
         {w("a", 0, 5), w("b", 1, 2)},
         {},
         {{"a b", me, 0, 5}}},
        {"grouping measures from the previous word, joining from the running end",
         {w("a", 0, 10), w("b", 1, 2), w("c", 3.6, 4)},
         {},
         {{"a b c", me, 0, 10}}},
        {"an empty word still adds its blank",
         {w("a", 0, 1), w("", 1, 1), w("b", 1, 2)},
         {},
         {{"a  b", me, 0, 2}}},
        {"microphone labels are ignored", {w("a", 0, 1, "X"), w("b", 1, 2, "Y")}, {}, {{"a b", me, 0, 2}}},
        {"labels are numbered by first appearance, unlabelled words share one number",
         {},
         {w("b1", 0, 1, "B"), w("a1", 10, 11, "A"), w("b2", 20, 21, "B"), w("n", 30, 31),
          w("a2", 40, 41, "A")},
         {{"b1", remote(1), 0, 1},
          {"a1", remote(2), 10, 11},
          {"b2", remote(1), 20, 21},
          {"n", remote(3), 30, 31},
          {"a2", remote(2), 40, 41}}},
        {"an output track without labels is one remote speaker",
         {},
         {w("x", 0, 1), w("y", 5, 6)},
         {{"x", remote(1), 0, 1}, {"y", remote(1), 5, 6}}},
        {"interleaved speakers on both tracks",
         {w("hallo", 0, 1), w("gut", 6, 7), w("danke", 7.5, 8)},
         {w("hi", 2, 3, "A"), w("ja", 4, 5, "B"), w("bis", 8.2, 9, "A"), w("dann", 9.1, 9.5, "A")},
         {{"hallo", me, 0, 1},
          {"hi", remote(1), 2, 3},
          {"ja", remote(2), 4, 5},
          {"gut danke", me, 6, 8},
          {"bis dann", remote(1), 8.2, 9.5}}},
        {"equal starts: the user first, then remote speakers by number",
         {w("ich", 3, 4)},
         {w("a1", 0, 0.5, "A"), w("b", 3, 4, "B"), w("a2", 3, 4, "A")},
         {{"a1", remote(1), 0, 0.5}, {"ich", me, 3, 4}, {"a2", remote(1), 3, 4}, {"b", remote(2), 3, 4}}},
        {"a user segment between two segments of one remote speaker keeps them apart",
         {w("m", 1.2, 1.4)},
         {w("a", 0, 1, "A"), w("x", 10, 11, "B"), w("b", 1.5, 2, "A")},
         {{"a", remote(1), 0, 1}, {"m", me, 1.2, 1.4}, {"b", remote(1), 1.5, 2}, {"x", remote(2), 10, 11}}},
        {"segments of one remote speaker that touch after the sort become one",
         {},
         {w("a", 0, 1, "A"), w("b", 5, 6, "B"), w("c", 2, 3, "A")},
         {{"a c", remote(1), 0, 3}, {"b", remote(2), 5, 6}}},
        {"a NaN start opens a new segment and sorts as zero",
         {w("a", 0, 1), w("b", not_a_number, 2)},
         {w("früh", -1, -0.5, "A"), w("spät", 0.5, 0.7, "B")},
         {{"früh", remote(1), -1, -0.5},
          {"a", me, 0, 1},
          {"b", me, not_a_number, 2},
          {"spät", remote(2), 0.5, 0.7}}},
        {"a NaN start ranks with +0.0, after -0.0",
         {w("nan", not_a_number, 1)},
         {w("neg", -0.0, 1, "A"), w("pos", 0.0, 1, "B")},
         {{"neg", remote(1), -0.0, 1}, {"nan", me, not_a_number, 1}, {"pos", remote(2), 0.0, 1}}},
        {"a NaN end splits the next word but not the segment end",
         {w("a", 0, 1), w("b", 1.2, not_a_number), w("c", 1.5, 2)},
         {},
         {{"a b c", me, 0, 2}}},
        {"infinite starts sort first and last",
         {w("mitte", 0, 1)},
         {w("ende", infinity, infinity, "A"), w("anfang", -infinity, -100, "B")},
         {{"anfang", remote(2), -infinity, -100},
          {"mitte", me, 0, 1},
          {"ende", remote(1), infinity, infinity}}},
        {"an infinite end swallows later words",
         {w("a", 0, infinity), w("b", 5, 6), w("c", infinity, infinity)},
         {},
         {{"a b", me, 0, infinity}, {"c", me, infinity, infinity}}},
    };
    for (const auto& c : cases) {
        // The case name is streamed into the message so that a failing row can be identified.
        EXPECT_TRUE(same_segments(merge_track_words(c.mic, c.out), c.expected)) << c.name;
    }
}

// Two segments of remote(2) with a one-second gap between them are coalesced, and the joined
// segment spans from the first start to the second end.
TEST(TranscriptAssembly, CoalescingJoinsTextsWithOneBlankOnlyBetweenNonEmptyTexts) {
    struct Case {
        const char* first;
        const char* second;
        const char* joined;
    } cases[] = {{"a", "b", "a b"}, {"", "b", "b"}, {"a", "", "a"}, {"", "", ""}};
    for (const auto& c : cases) {
        auto result = coalesce_segments({{c.first, remote(2), 0, 1}, {c.second, remote(2), 2, 3}});
        EXPECT_TRUE(same_segments(result, {{c.joined, remote(2), 0, 3}})) << c.first << "|" << c.second;
    }
    // The NaN start on the second remote(2) segment keeps it apart from the first, and the user
    // segment differs in speaker, so all three segments stay separate.
    auto apart =
        coalesce_segments({{"a", remote(2), 0, 1}, {"b", remote(2), not_a_number, 3}, {"c", me, 3, 4}});
    EXPECT_EQ(apart.size(), 3u);
}
