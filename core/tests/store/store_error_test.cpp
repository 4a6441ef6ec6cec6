/*
 * Checks both text forms of a StoreError: display() gives the message meant for the user, and
 * debug() gives a structured form that names the variant. Each case builds the error from one kind
 * (database error, corrupt value, merge refusal, title length) and compares both strings exactly.
 */
#include "recorder_core/store/store_error.hpp"

#include <gtest/gtest.h>

#include "recorder_core/store/sqlite.hpp"

using namespace recorder_core::store;
using namespace recorder_core::transcript;

TEST(StoreError, DisplayAndDebugForms) {
    struct Case {
        StoreError error;
        const char* display;
        const char* debug;
    } cases[] = {
        {recorder_core::store::sqlite::Error{5, "database is locked"}, "database is locked",
         R"(Sqlite(Error { code: 5, message: "database is locked" }))"},
        {StoreError::corrupt("unknown call status: DONE"), "corrupt stored value: unknown call status: DONE",
         R"(Corrupt("unknown call status: DONE"))"},
        {StoreError::corrupt("invalid speaker key: a\"b\\c\n"),
         "corrupt stored value: invalid speaker key: a\"b\\c\n",
         R"(Corrupt("invalid speaker key: a\"b\\c\n"))"},
        {MergeError{MergeError::Cycle{}}, "Diese Zuordnung würde eine Schleife ergeben", "Merge(Cycle)"},
        {MergeError{MergeError::UnknownSpeaker{"x"}}, "Unbekannter Sprecher: x", "Merge(UnknownSpeaker(x))"},
        {StoreError{StoreError::TitleTooLong{}}, "Titel zu lang (max. 120 Zeichen)", "TitleTooLong"},
    };
    // The third case shows that debug() escapes the quote, backslash and newline inside Corrupt,
    // while display() keeps them as they were given; UnknownSpeaker's key appears unquoted.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}
