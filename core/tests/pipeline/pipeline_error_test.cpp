/*
 * Checks the three texts a pipeline error gives for each kind it wraps: the short display line,
 * the debug form that spells out the nested variant and its fields, and the German user message.
 * Transcription, store, file and missing-call errors are covered, plus the debug form of a
 * recovery report both empty and filled. The two store rows show the user text as the display line
 * behind a fixed "Interner Fehler: " prefix, and the Io row shows the path appearing in all three
 * texts.
 */
#include "recorder_core/pipeline/pipeline_error.hpp"

#include <gtest/gtest.h>

#include "recorder_core/pipeline/startup_recovery.hpp"
#include "recorder_core/store/sqlite.hpp"

using namespace recorder_core;
using namespace recorder_core::base;
using namespace recorder_core::store;
using pipeline::PipelineError;
using transcribe::deepscript::DeepScriptError;

TEST(PipelineError, DisplayDebugAndUserTexts) {
    // One row per error: the error itself and its expected display, debug and user texts.
    struct Case {
        PipelineError error;
        std::string display;
        std::string debug;
        std::string user;
    };
    const Case cases[] = {
        {PipelineError(PipelineError::Transcribe{DeepScriptError::transport("Rate limit")}),
         "transcription failed: Transport(\"Rate limit\")", "Transcribe(Transport(\"Rate limit\"))",
         "Keine Verbindung zu DeepScript: Rate limit"},
        {PipelineError(PipelineError::Transcribe{DeepScriptError::timeout()}),
         "transcription failed: Timeout", "Transcribe(Timeout)",
         "Transkription dauert zu lange – bitte erneut versuchen."},
        {PipelineError(store::StoreError(sqlite::Error{13, "database or disk is full"})),
         "database or disk is full",
         "Store(Sqlite(Error { code: 13, message: \"database or disk is full\" }))",
         "Interner Fehler: database or disk is full"},
        {PipelineError(store::StoreError::corrupt("unknown call status: X")),
         "corrupt stored value: unknown call status: X", "Store(Corrupt(\"unknown call status: X\"))",
         "Interner Fehler: corrupt stored value: unknown call status: X"},
        {PipelineError(PipelineError::Io{"/rec/7-mic.wav",
                                         IoError{IoErrorKind::NotFound, "No such file or directory"}}),
         "cannot read audio file /rec/7-mic.wav: No such file or directory",
         "Io { path: \"/rec/7-mic.wav\", source: NotFound(\"No such file or directory\") }",
         "Audiodatei nicht lesbar: /rec/7-mic.wav (No such file or directory)"},
        {PipelineError(PipelineError::CallNotFound{42}), "call 42 not found", "CallNotFound(42)",
         "Gespräch nicht gefunden"},
    };
    for (const auto& c : cases) {
        // Names the failing row by its debug text, since the loop itself gives no case number.
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(c.error.user_message(), c.user);
    }
}

TEST(RecoveryReport, DebugForm) {
    // An empty report still prints both lists, as empty brackets; ids appear comma-separated in
    // the order they were given.
    EXPECT_EQ(pipeline::RecoveryReport{}.debug(), "RecoveryReport { interrupted: [], failed: [] }");
    EXPECT_EQ((pipeline::RecoveryReport{{4, 9}, {12}}.debug()),
              "RecoveryReport { interrupted: [4, 9], failed: [12] }");
}
