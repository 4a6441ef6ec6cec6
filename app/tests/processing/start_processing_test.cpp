// The start of a transcription: what it refuses, with which text, and that a refusal leaves everything as it
// was; the start without a DeepScript key; the remembered language. No run gets as far as DeepScript here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/processing/processing.hpp"
#include "quillmoor_lib/processing/processing_commands.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "recorder_core/store/store.hpp"
#include "support/back_dated_calls.hpp"
#include "support/capture_sink.hpp"
#include "support/test_app.hpp"

namespace quillmoor_lib::processing {
namespace {

using namespace std::chrono_literals;
using recorder_core::secrets::Service;
using recorder_core::store::CallId;
using recorder_core::store::CallRecord;
using recorder_core::store::CallStatus;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::BackDatedCall;
using testing_support::SentEvent;
using testing_support::TestApp;

// Exercises start_processing, begin_processing, notify_processing_result, the processing commands
// and clean_leftover_uploads against a TestApp. Calls are added with recording files and an end an
// hour back. claimed() asks the processing set whether a call is held by trying to claim it and
// releasing at once. Tests that check refusals first store a DeepScript key, so no answer they see
// is the missing-key failure. That failure marks the call Failed with missing_key as its error and
// remembers the language.
const std::string missing_key = "API-Schlüssel für DeepScript fehlt – bitte in den Einstellungen eintragen.";

class StartProcessing : public testing::Test {
  protected:
    CallRecord add(CallStatus status) {
        return testing_support::add_back_dated_call(app.state().store(), app.state().recordings_dir(),
                                                    app.wall_clock().now_local(),
                                                    BackDatedCall{.status = status, .ended_ago = 1h});
    }
    // The first value() requires the lookup to succeed, and the second requires the row to exist.
    CallRecord row(CallId id) { return app.state().store().call_by_id(id).value().value(); }
    // try_begin fails when someone holds the call. When it succeeds, the claim is ended at once,
    // so the probe leaves the set as it was.
    bool claimed(CallId id) {
        if (!app.state().processing().try_begin(id)) {
            return true;
        }
        app.state().processing().end(id);
        return false;
    }

    TestApp app;
};

// One refused start: the call's status, whether it is a retry, the language asked for and the
// exact answer text.
struct Refusal {
    std::string name;
    CallStatus status;
    bool retry;
    std::string language;
    std::string text;
};

TEST_F(StartProcessing, RefusalsAnswerTheirTextAndChangeNothing) {
    // "EN" and " de" show that language codes must match exactly, case and blanks included, and
    // the answer quotes the code unchanged, hence the two blanks.
    const std::vector<Refusal> refusals{
        {"a language in capitals", CallStatus::AwaitingDecision, false, "EN", "Unbekannte Sprache: EN"},
        {"a language with a blank before it", CallStatus::AwaitingDecision, true, " de",
         "Unbekannte Sprache:  de"},
        {"a call being recorded", CallStatus::Recording, false, "en", "Das Gespräch wird gerade aufgenommen"},
        {"a call being recorded, retried", CallStatus::Recording, true, "en",
         "Das Gespräch wird gerade aufgenommen"},
        {"a call marked processing", CallStatus::Processing, false, "en", "Wird bereits verarbeitet"},
        {"a transcribed call", CallStatus::Done, false, "en", "Das Gespräch ist bereits transkribiert"},
        {"a transcribed call, retried", CallStatus::Done, true, "en",
         "Das Gespräch ist bereits transkribiert"},
        {"a failed call the prompt does not offer", CallStatus::Failed, false, "en",
         "Das Gespräch wartet nicht auf eine Entscheidung"},
    };
    // With a key stored, every refusal below must come from the checks, not from the missing key.
    ASSERT_TRUE(app.secrets().set(Service::deepscript, "key").has_value());
    for (const auto& r : refusals) {
        const auto call = add(r.status);

        auto answer = start_processing(app.handle(), call.id, r.retry, r.language);

        ASSERT_FALSE(answer.has_value()) << r.name;
        EXPECT_EQ(answer.error().text, r.text) << r.name;
        // The row is unchanged and unclaimed, so the refusal left no trace.
        EXPECT_EQ(row(call.id), call) << r.name;
        EXPECT_FALSE(claimed(call.id)) << r.name;
    }
    // 999 is not the id of any call added here.
    EXPECT_EQ(start_processing(app.handle(), 999, false, "de").error().text, "Gespräch nicht gefunden");
    EXPECT_THAT(app.shell().events->sent(), IsEmpty());
    // No settings file means no refused start remembered its language.
    EXPECT_FALSE(std::filesystem::exists(app.settings_path())) << "no language was remembered";
}

// Another writer damaged the row of the call the prompt shows: the start is refused in German (the engine's
// reason goes to the log), and the prompt is told to move on; as nothing else waits, it goes.
TEST_F(StartProcessing, ADamagedCallIsRefusedInGermanAndThePromptMovesOn) {
    ASSERT_TRUE(app.secrets().set(Service::deepscript, "key").has_value());
    const auto call = add(CallStatus::AwaitingDecision);
    app.state().prompts().enqueue(call.id);
    // Text in an integer column makes the row unreadable through the store.
    app.raw().exec(fmt::format("UPDATE calls SET interrupted = 'nein' WHERE id = {}", call.id));
    testing_support::CaptureSink log;

    auto answer = start_processing(app.handle(), call.id, false, "de");

    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, "Das Gespräch ist beschädigt und kann nicht gelesen werden");
    EXPECT_THAT(
        log.messages("quillmoor_lib::processing", spdlog::level::err),
        ElementsAre(fmt::format("call {}: not transcribed, its row cannot be read: Invalid column type "
                                "Text at index: 5, name: interrupted (expected Integer)",
                                call.id)));
    // Since the damaged call was the only one queued, the prompt is told it is empty and its
    // window is hidden.
    EXPECT_THAT(app.shell().events->sent(), ElementsAre(SentEvent{"*", "prompt-changed", "null"}));
    EXPECT_THAT(app.shell().windows->requests(), ElementsAre("hide prompt"));
    EXPECT_FALSE(claimed(call.id));
}

TEST_F(StartProcessing, ASecondStartIsRefusedWhileTheFirstHoldsTheCall) {
    const auto call = add(CallStatus::AwaitingDecision);
    // The first start keeps its claim, so both the plain start and the retry are refused.
    ASSERT_TRUE(begin_processing(app.state(), call.id, false).has_value());

    EXPECT_EQ(start_processing(app.handle(), call.id, false, "de").error().text, "Wird bereits verarbeitet");
    EXPECT_EQ(start_processing(app.handle(), call.id, true, "de").error().text, "Wird bereits verarbeitet");
    EXPECT_EQ(row(call.id), call) << "refused before the status was written";
}

// Without a key the call fails at once but stays offered by the prompt, which can start it again once a key
// is stored; after a restart (an empty queue) only a retry is admitted.
TEST_F(StartProcessing, WithoutAKeyTheCallFailsAndStaysQueuedForThePrompt) {
    // A missing key and a key of blanks only both lead to the missing-key failure.
    for (const std::optional<std::string>& key :
         {std::optional<std::string>(), std::optional<std::string>("   ")}) {
        if (key) {
            ASSERT_TRUE(app.secrets().set(Service::deepscript, *key).has_value());
        }
        // Clears the events of the previous iteration so only this call's event is checked.
        app.shell().events->clear();
        const auto call = add(CallStatus::AwaitingDecision);
        app.state().prompts().enqueue(call.id);

        auto answer = start_processing(app.handle(), call.id, false, "fr");

        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().text, missing_key);
        const auto failed = row(call.id);
        EXPECT_EQ(failed.status, CallStatus::Failed);
        EXPECT_EQ(failed.error, missing_key);
        EXPECT_EQ(failed.language, "fr");
        // The language is remembered in the settings even though the call failed.
        EXPECT_EQ(app.state().settings().snapshot().language, "fr");
        EXPECT_THAT(app.shell().events->sent(),
                    ElementsAre(SentEvent{"*", "call-updated", fmt::format("{{\"id\":{}}}", call.id)}));
        // The failed call is still what the prompt offers.
        EXPECT_EQ(commands::get_pending_prompt(app.state())->id, call.id);
        EXPECT_FALSE(claimed(call.id));

        // Without retry, a Failed call is admitted only while it is queued on the prompt. After
        // dequeue only a retry is admitted. Each admitted start claims the call, so each is ended.
        EXPECT_TRUE(begin_processing(app.state(), call.id, false).has_value())
            << "offered by the prompt again";
        app.state().processing().end(call.id);
        app.state().prompts().dequeue(call.id);
        EXPECT_EQ(begin_processing(app.state(), call.id, false).error().text,
                  "Das Gespräch wartet nicht auf eine Entscheidung");
        EXPECT_TRUE(begin_processing(app.state(), call.id, true).has_value());
        app.state().processing().end(call.id);
    }
}

TEST_F(StartProcessing, TheLanguageTheSettingsAlreadyHaveWritesNoSettingsFile) {
    const auto call = add(CallStatus::AwaitingDecision);

    // Per the test's name, "de" is the language the settings already hold, so remembering it
    // writes no file.
    EXPECT_EQ(start_processing(app.handle(), call.id, false, "de").error().text, missing_key);

    EXPECT_EQ(row(call.id).language, "de");
    EXPECT_FALSE(std::filesystem::exists(app.settings_path()));
}

TEST_F(StartProcessing, TheNotificationCountsWholeMinutesAndAtLeastOne) {
    // The minutes are rounded to the nearest whole minute with halves going up, and never below
    // one: 0 s and 89 s give 1, 90 s gives 2, and 150 s gives 3.
    const std::vector<std::pair<std::chrono::seconds, std::string>> durations{{0s, "teams.exe · 1 min"},
                                                                              {89s, "teams.exe · 1 min"},
                                                                              {90s, "teams.exe · 2 min"},
                                                                              {150s, "teams.exe · 3 min"},
                                                                              {3600s, "teams.exe · 60 min"}};
    std::vector<std::string> expected;
    for (const auto& [duration, body] : durations) {
        const auto call = testing_support::add_back_dated_call(
            app.state().store(), app.state().recordings_dir(), app.wall_clock().now_local(),
            {.status = CallStatus::Done, .started_ago = 2h, .ended_ago = 2h - duration});
        // An empty result means success, shown with the ready title and the process name and
        // minutes as the body.
        notify_processing_result(app.handle(), call.id, {});
        expected.push_back("Transkript bereit | " + body);
    }
    // An unknown id still shows the ready title, with an empty body.
    notify_processing_result(app.handle(), 999, {});
    expected.push_back("Transkript bereit | ");
    // With a failure set, the notification shows the failed title and uses the failure text as its
    // body.
    notify_processing_result(app.handle(), 1, {.failure = "Transkription fehlgeschlagen: kaputt"});
    expected.push_back("Transkription fehlgeschlagen | Transkription fehlgeschlagen: kaputt");

    EXPECT_EQ(app.shell().notifier->shown(), expected);
}

// The page reaches the starts and the discard through the command table, with the same answers.
TEST_F(StartProcessing, TheCommandsAnswerNullOrTheText) {
    commands::CommandTable table;
    // Registers the processing commands, which take their arguments as JSON text.
    add_processing_commands(table);
    const auto waiting = add(CallStatus::AwaitingDecision);
    const auto done = add(CallStatus::Done);

    // The command answers with std::unexpected carrying the same text start_processing gives.
    EXPECT_EQ(table.call(app.handle(), "transcribe_call",
                         fmt::format(R"({{"id":{},"language":"xx"}})", waiting.id)),
              std::unexpected(std::string("Unbekannte Sprache: xx")));
    EXPECT_EQ(table.call(app.handle(), "retry_call", fmt::format(R"({{"id":{},"language":"de"}})", done.id)),
              std::unexpected(std::string("Das Gespräch ist bereits transkribiert")));
    EXPECT_EQ(table.call(app.handle(), "transcribe_call",
                         fmt::format(R"({{"id":{},"language":"de"}})", waiting.id)),
              std::unexpected(missing_key));
    // A successful discard answers the string "null". The same call discarded again is no longer
    // found.
    EXPECT_EQ(table.call(app.handle(), "discard_call", fmt::format(R"({{"id":{}}})", done.id)), "null");
    EXPECT_EQ(table.call(app.handle(), "discard_call", fmt::format(R"({{"id":{}}})", done.id)),
              std::unexpected(std::string("Gespräch nicht gefunden")));
}

TEST_F(StartProcessing, LeftoverUploadsAreRemovedAndNoFolderIsNothingToLog) {
    testing_support::CaptureSink log;
    // With no upload folder there is nothing to remove and nothing is logged.
    clean_leftover_uploads(app.handle());
    EXPECT_THAT(log.records(), IsEmpty());

    const auto upload = app.state().upload_dir();
    std::filesystem::create_directories(upload);
    // One leftover file makes the whole folder go, with one info line naming it.
    std::ofstream(upload / "3-mic.flac") << "fLaC";
    clean_leftover_uploads(app.handle());
    EXPECT_FALSE(std::filesystem::exists(upload));
    EXPECT_THAT(log.messages("quillmoor_lib::processing", spdlog::level::info),
                ElementsAre("removed leftover uploads in " + upload.string()));
}

}  // namespace
}  // namespace quillmoor_lib::processing
