/*
 * Tests how speaker keys are parsed, printed and ordered, how display names are looked up, and how
 * stored speaker merges are checked and resolved. Most tests are tables of cases that are run in a
 * loop, and each failure message names the input that failed. The merge tests build their stored
 * edges as plain text pairs, so some keys in them are deliberately not canonical and some are not
 * keys at all.
 */
#include "recorder_core/transcript/speaker_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "recorder_core/transcript/speaker_merges.hpp"
#include "recorder_core/transcript/speaker_names.hpp"

using namespace recorder_core::transcript;

// Only "me" or "remote:" followed by at most one plus sign and ASCII digits is accepted. The
// digits may have any number of leading zeros, but their value must fit in 32 bits, so 4294967296
// fails. Blanks, a minus sign, non-ASCII digits and other letter cases are all refused.
TEST(SpeakerKey, ParseAcceptsMeAndUnsigned32BitRemoteNumbers) {
    struct Case {
        const char* text;
        // An empty key means parsing must fail.
        std::optional<SpeakerKey> key;
    } cases[] = {
        {"me", SpeakerKey::me()},
        {"remote:3", SpeakerKey::remote(3)},
        {"remote:+5", SpeakerKey::remote(5)},
        {"remote:007", SpeakerKey::remote(7)},
        {"remote:0", SpeakerKey::remote(0)},
        {"remote:4294967295", SpeakerKey::remote(4294967295u)},
        {"remote:00000000004294967295", SpeakerKey::remote(4294967295u)},
        {"remote:4294967296", std::nullopt},
        {"remote:99999999999999999999999", std::nullopt},
        {"remote:-5", std::nullopt},
        {"remote:", std::nullopt},
        {"remote:+", std::nullopt},
        {"remote:++5", std::nullopt},
        {"remote:5 ", std::nullopt},
        {" me", std::nullopt},
        {"remote: 5", std::nullopt},
        {"remote:5a", std::nullopt},
        {"remote:٣", std::nullopt},
        {"REMOTE:5", std::nullopt},
        {"ME", std::nullopt},
        {"mine", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The text is printed between quotes so that a leading or trailing blank shows up in the
        // message.
        EXPECT_EQ(SpeakerKey::parse(c.text), c.key) << '"' << c.text << '"';
    }
}

// to_key drops the plus sign and leading zeros, so "remote:+05" becomes "remote:5".
TEST(SpeakerKey, ToKeyIsCanonicalAndOrderPutsMeFirstThenRemoteByNumber) {
    EXPECT_EQ(SpeakerKey::me().to_key(), "me");
    EXPECT_EQ(SpeakerKey::parse("remote:+05")->to_key(), "remote:5");
    EXPECT_EQ(SpeakerKey::remote(4294967295u).to_key(), "remote:4294967295");
    std::vector<SpeakerKey> keys = {SpeakerKey::remote(10), SpeakerKey::remote(2), SpeakerKey::me(),
                                    SpeakerKey::remote(0)};
    // The order is by number, not by text: remote(10) sorts after remote(2), although the text
    // "remote:10" sorts before "remote:2". me comes before every remote speaker, remote(0)
    // included.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<SpeakerKey>{SpeakerKey::me(), SpeakerKey::remote(0), SpeakerKey::remote(2),
                                             SpeakerKey::remote(10)}));
}

// Names are looked up under the canonical key text, so "Clara", stored under "remote:03", is never
// found for remote(3).
TEST(SpeakerKey, DisplayNameUsesANonBlankNameStoredUnderTheCanonicalText) {
    // The remote:1 name holds only a space, a no-break space and a tab, so it counts as blank.
    SpeakerNames names = {
        {"me", "Anna"}, {"remote:1", " \u00A0\t"}, {"remote:2", " Bernd "}, {"remote:03", "Clara"}};
    // Without a usable name, me falls back to "Ich" and remote speakers fall back to "Sprecher "
    // plus their number.
    EXPECT_EQ(speaker_display_name(SpeakerKey::me(), names), "Anna");
    EXPECT_EQ(speaker_display_name(SpeakerKey::me(), {}), "Ich");
    EXPECT_EQ(speaker_display_name(SpeakerKey::remote(1), names), "Sprecher 1");
    // A name that is not blank is returned unchanged, surrounding blanks included.
    EXPECT_EQ(speaker_display_name(SpeakerKey::remote(2), names), " Bernd ");
    EXPECT_EQ(speaker_display_name(SpeakerKey::remote(3), names), "Sprecher 3");
}

// The from text is checked before the into text. Each side is checked first for being me and then
// for not being a key, so ("x", "me") reports x as unknown, while ("me", "x") reports Me.
// SameSpeaker compares texts, so "remote:1" and "remote:01" do not trigger it.
TEST(SpeakerMerges, ValidateMergeAppliesTheChecksInOrder) {
    // Two stored chains: remote:2 to remote:1 to remote:3, and remote:7 to remote:8 to remote:9.
    SpeakerMerges stored = {{"remote:2", "remote:1"},
                            {"remote:1", "remote:3"},
                            {"remote:7", "remote:8"},
                            {"remote:8", "remote:9"}};
    // UnknownSpeaker carries the text that was rejected.
    auto unknown = [](const char* text) { return MergeError{MergeError::UnknownSpeaker{text}}; };
    struct Case {
        const char* from;
        const char* into;
        std::optional<MergeError> error;
    } cases[] = {
        {"me", "remote:1", MergeError{MergeError::Me{}}},
        {"remote:1", "me", MergeError{MergeError::Me{}}},
        {"x", "me", unknown("x")},
        {"me", "x", MergeError{MergeError::Me{}}},
        {"remote:1", "Remote:2", unknown("Remote:2")},
        {"remote:1", "remote:1", MergeError{MergeError::SameSpeaker{}}},
        // Different texts of one key: left to the cycle test, which finds remote:01 is no stored source.
        {"remote:1", "remote:01", std::nullopt},
        // remote:3 leads nowhere: the new edge replaces remote:1 -> remote:3.
        {"remote:1", "remote:4", std::nullopt},
        // remote:2 -> remote:1 is stored, so remote:1 -> remote:2 closes a loop.
        {"remote:1", "remote:2", MergeError{MergeError::Cycle{}}},
        {"remote:9", "remote:7", MergeError{MergeError::Cycle{}}},
        {"remote:3", "remote:2", MergeError{MergeError::Cycle{}}},
        {"remote:5", "remote:2", std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = validate_merge(stored, c.from, c.into);
        // A success is turned into nullopt so that both outcomes can be compared against one
        // expected field.
        EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.error)
            << c.from << " -> " << c.into;
    }
}

// Each source resolves to the end of its chain. Edges with me or a non-key at either end are
// dropped, and so are edges inside a cycle or leading into one. Kept texts are not made canonical,
// so "remote:+5" stays as written.
TEST(SpeakerMerges, ResolveFollowsChainsAndDropsCyclesAndNonRemoteEdges) {
    struct Case {
        const char* name;
        SpeakerMerges stored;
        ResolvedMerges resolved;
    } cases[] = {
        {"chain",
         {{"remote:1", "remote:2"}, {"remote:2", "remote:3"}},
         {{"remote:1", "remote:3"}, {"remote:2", "remote:3"}}},
        {"second edge removed", {{"remote:1", "remote:2"}}, {{"remote:1", "remote:2"}}},
        {"edges pointing at each other", {{"remote:1", "remote:2"}, {"remote:2", "remote:1"}}, {}},
        {"leading into a cycle",
         {{"remote:5", "remote:1"},
          {"remote:1", "remote:2"},
          {"remote:2", "remote:1"},
          {"remote:6", "remote:7"}},
         {{"remote:6", "remote:7"}}},
        {"me and non-keys ignored",
         {{"remote:1", "me"}, {"me", "remote:2"}, {"remote:3", "x"}, {"remote:4", "remote:+5"}},
         {{"remote:4", "remote:+5"}}},
        // An ignored edge does not continue a chain.
        {"chain stops at an ignored edge",
         {{"remote:1", "remote:2"}, {"remote:2", "me"}},
         {{"remote:1", "remote:2"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_merges(c.stored), c.resolved) << c.name;
    }
}

// display is the user-facing German text, and debug is the variant name with any payload in
// parentheses.
TEST(SpeakerMerges, MergeErrorTexts) {
    struct Case {
        MergeError error;
        const char* display;
        const char* debug;
    } cases[] = {
        {{MergeError::UnknownSpeaker{"remote:x"}},
         "Unbekannter Sprecher: remote:x",
         "UnknownSpeaker(remote:x)"},
        {{MergeError::Me{}}, "„Ich“ kann nicht zusammengeführt werden", "Me"},
        {{MergeError::SameSpeaker{}},
         "Ein Sprecher kann nicht mit sich selbst zusammengeführt werden",
         "SameSpeaker"},
        {{MergeError::Cycle{}}, "Diese Zuordnung würde eine Schleife ergeben", "Cycle"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}
