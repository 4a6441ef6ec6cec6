// Deleting calls and their audio over a real store and real track files: what each deletion refuses, what
// it removes, and what a failure in the middle leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "quillmoor_lib/backend/upload.hpp"
#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/processing/deletion.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/playback/playback.hpp"
#include "recorder_core/store/store.hpp"
#include "support/back_dated_calls.hpp"
#include "support/capture_sink.hpp"
#include "support/test_app.hpp"

namespace quillmoor_lib::processing {
namespace {

using namespace std::chrono_literals;
using recorder_core::store::CallId;
using recorder_core::store::CallRecord;
using recorder_core::store::CallStatus;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::BackDatedCall;
using testing_support::SentEvent;
using testing_support::TestApp;
using Kind = RetentionCandidate::Kind;

// Each test gets its own fixture and so its own TestApp, with a store, a recordings folder and
// shell fakes; the helpers below only wrap that app.
class Deletion : public testing::Test {
  protected:
    // Inserts a call of the given shape, dated back from now(), with its track files in the
    // recordings folder, and returns the row as stored; tests later compare fresh reads against
    // this value to prove a row was left untouched.
    CallRecord add(const BackDatedCall& shape) {
        return testing_support::add_back_dated_call(state().store(), state().recordings_dir(), now(), shape);
    }
    state::AppState& state() { return app.state(); }
    recorder_core::date_time::DateTime now() { return app.wall_clock().now_local(); }
    // The call's current row, or nullopt once it is deleted; unwrapping the store's result with
    // value() keeps a store error from passing as a missing row.
    std::optional<CallRecord> row(CallId id) { return state().store().call_by_id(id).value(); }
    // Builds a retention check dated now for a single candidate of the given kind and call, which
    // delete_expired_audio receives alongside the id.
    RetentionCheck check(Kind kind, CallId id) { return {now(), 7, {kind, id}}; }
    // True while either track is still on disk, so false means both files are gone.
    bool files_exist(const CallRecord& call) {
        return std::filesystem::exists(call.mic_path) || std::filesystem::exists(call.out_path);
    }
    // Returns the prompt queue front to back; get_pending_prompt shows only the head, so the whole
    // order can be read only by draining the queue.
    std::vector<CallId> queue() {
        std::vector<CallId> ids;
        // Reads the queue by taking every prompt off it and putting it back in order.
        for (;;) {
            auto prompt = commands::get_pending_prompt(state());
            if (!prompt) {
                break;
            }
            ids.push_back(prompt->id);
            state().prompts().dequeue(prompt->id);
        }
        // Re-enqueueing in the order taken off puts the queue back as it was, so reading it does
        // not change what later checks or later discards see.
        for (CallId id : ids) {
            state().prompts().enqueue(id);
        }
        return ids;
    }

    TestApp app;
};

// Both shapes end 30 days before now; `done` also carries a transcription time, which the
// audio-expiry tests need.
const BackDatedCall awaiting{.status = CallStatus::AwaitingDecision, .ended_ago = 30 * 24h};
const BackDatedCall done{.status = CallStatus::Done, .ended_ago = 30 * 24h, .transcribed_ago = 30 * 24h};

// Each case gets a fresh call with a queued prompt and a speaker name, so the discard has to
// remove rows, files and the queue entry alike.
TEST_F(Deletion, DiscardRemovesEveryTraceOfACallInAnyStateButProcessing) {
    const std::vector<std::pair<std::string, BackDatedCall>> cases{
        {"awaiting a decision", awaiting},
        {"failed", {.status = CallStatus::Failed, .ended_ago = 1h}},
        {"done", done},
        {"a recording row no recording holds", {.status = CallStatus::Recording}},
    };
    for (const auto& [name, shape] : cases) {
        const auto call = add(shape);
        state().prompts().enqueue(call.id);
        state().store().set_speaker_name(call.id, "me", "Anna").value();
        // Clearing the events sent during set-up leaves only what this discard sends, which is
        // exactly one prompt-changed event carrying "null".
        app.shell().events->clear();

        EXPECT_TRUE(discard_call_command(app.handle(), call.id).has_value()) << name;

        EXPECT_EQ(row(call.id), std::nullopt) << name;
        EXPECT_TRUE(state().store().load_speaker_names(call.id).value().empty()) << name;
        EXPECT_FALSE(files_exist(call)) << name;
        EXPECT_THAT(queue(), IsEmpty()) << name;
        EXPECT_THAT(app.shell().events->sent(), ElementsAre(SentEvent{"*", "prompt-changed", "null"}))
            << name;
    }
}

TEST_F(Deletion, DiscardAnswersWhyItRefusedAndChangesNothing) {
    // Each call set up here is blocked for a different reason: the status alone, a processing
    // claim alone, an open upload, or recorded remote jobs.
    const auto processing_row = add({.status = CallStatus::Processing});
    const auto claimed = add(awaiting);
    // The claim comes from the processing set while the row stays AwaitingDecision, so the refusal
    // must come from the claim and not from the status.
    ASSERT_TRUE(state().processing().try_begin(claimed.id));
    const auto uploading = add(done);
    // The upload is held in `upload` until the test ends, so this call counts as being uploaded in
    // every case of the loop.
    auto upload = backend::begin_upload(state(), uploading.id);
    ASSERT_TRUE(upload.has_value());
    const auto with_jobs = add(awaiting);
    // A single recorded remote job on an otherwise idle call is enough to block the discard.
    state().store().add_remote_job(with_jobs.id, "mic", "job-1").value();

    const std::vector<std::tuple<std::string, CallId, std::string>> cases{
        {"a row marked processing", processing_row.id, "Wird bereits verarbeitet"},
        {"a call claimed for processing", claimed.id, "Wird bereits verarbeitet"},
        {"a call being uploaded", uploading.id, "Wird bereits hochgeladen"},
        {"a call with DeepScript jobs", with_jobs.id,
         "Daten bei DeepScript werden noch gelöscht – bitte später erneut versuchen."},
        {"no such call", 999, "Gespräch nicht gefunden"},
    };
    for (const auto& [name, id, text] : cases) {
        // Snapshot taken before the discard; for the id 999 both the snapshot and the later read
        // are nullopt, which still compares equal.
        auto before = row(id);
        auto answer = discard_call_command(app.handle(), id);
        ASSERT_FALSE(answer.has_value()) << name;
        EXPECT_EQ(answer.error().text, text) << name;
        EXPECT_EQ(row(id), before) << name;
        if (before) {
            EXPECT_TRUE(std::filesystem::exists(before->mic_path)) << name;
        }
    }
    // No refused discard sends any event.
    EXPECT_THAT(app.shell().events->sent(), IsEmpty());
}

// A recording start inserts the call's row before its tracks run and puts the recording into the slot only
// at its end. The row is kept while a start marks it; a "recording" row that no start marks and no slot holds
// is a leftover, and goes whoever holds the devices.
TEST_F(Deletion, ARecordingRowIsKeptExactlyWhileAStartMarksIt) {
    struct Case {
        const char* name;
        std::function<std::string(CallId row)> discard_while;  // discards `row` while the case holds, answers
                                                               // the refusal or ""
        bool kept;
    };
    // Turns the command's result into "" on success or into the refusal text, so every case can be
    // checked by comparing one string.
    const auto discard = [&](CallId id) {
        auto done = discard_call_command(app.handle(), id);
        return done ? std::string() : done.error().text;
    };
    const Case cases[] = {
        {"a start whose row is not inserted yet",
         [&](CallId id) {
             // The Starting guard lives only inside this lambda, so its hold ends before the next
             // case adds its own row.
             state::RecordingSlot::Starting starting(state().recording());
             return discard(id);
         },
         true},
        {"a start that marks this row",
         [&](CallId id) {
             // Marks exactly this row as belonging to the start, which is the only case besides an
             // unmarked start that keeps the row.
             state::RecordingSlot::Starting starting(state().recording());
             starting.set_call(id);
             return discard(id);
         },
         true},
        {"a start that marks another row",
         [&](CallId id) {
             state::RecordingSlot::Starting starting(state().recording());
             // Marks a different id, so this row is no longer covered by the start even though a
             // start is in progress.
             starting.set_call(id + 1000);
             return discard(id);
         },
         false},
        {"a leftover while a device test holds the devices",
         [&](CallId id) {
             // The device claim is held while the discard runs; holding the devices does not
             // protect a leftover row.
             auto claim = state().recording().claim_devices("Während einer Aufnahme ist kein Test möglich",
                                                            state::DevicesHolder::device_test);
             return discard(id);
         },
         false},
        {"a leftover while an update holds the devices",
         [&](CallId id) {
             auto claim = state().recording().claim_devices("Es läuft bereits eine Aufnahme");
             return discard(id);
         },
         false},
    };
    for (const auto& c : cases) {
        // started_ago of 0s gives a row that looks freshly started, so its age cannot decide the
        // outcome and only the marking does.
        const auto row_of_case = add({.status = CallStatus::Recording, .started_ago = 0s});
        EXPECT_EQ(c.discard_while(row_of_case.id), c.kept ? "Das Gespräch wird gerade aufgenommen" : "")
            << c.name;
        EXPECT_EQ(row(row_of_case.id).has_value(), c.kept) << c.name;
        // The track file follows the row: both are kept or both are deleted.
        EXPECT_EQ(std::filesystem::exists(row_of_case.mic_path), c.kept) << c.name;
    }
}

// A row another writer damaged cannot be read, shown, transcribed or prompted: a discard deletes it by its
// id, its rows and the track files named after the id, and takes it off the prompt queue. Only the row of the
// discarded call is touched.
TEST_F(Deletion, ADamagedRowIsDiscardedByItsId) {
    // A second, intact call shows that the discard touches only the damaged row, its queue entry
    // and its files.
    const auto damaged = add(awaiting);
    const auto other = add(awaiting);
    state().store().set_speaker_name(damaged.id, "me", "Anna").value();
    state().prompts().enqueue(damaged.id);
    state().prompts().enqueue(other.id);
    // Writing text into the integer column makes the row unreadable through call_by_id, as the
    // assertion on the next line confirms.
    app.raw().exec(fmt::format("UPDATE calls SET interrupted = 'nein' WHERE id = {}", damaged.id));
    ASSERT_FALSE(state().store().call_by_id(damaged.id));
    // The sink is created after set-up, so it captures only the messages logged by the discard.
    testing_support::CaptureSink log;

    EXPECT_TRUE(discard_call_command(app.handle(), damaged.id).has_value());

    EXPECT_EQ(app.raw().integer(fmt::format("SELECT count(*) FROM calls WHERE id = {}", damaged.id)), 0);
    EXPECT_TRUE(state().store().load_speaker_names(damaged.id).value().empty());
    EXPECT_FALSE(files_exist(damaged));
    EXPECT_THAT(queue(), ElementsAre(other.id));
    EXPECT_EQ(row(other.id), other);
    EXPECT_TRUE(files_exist(other));
    EXPECT_THAT(
        log.messages("quillmoor_lib::state", spdlog::level::warn),
        ElementsAre(fmt::format("call {}: its row cannot be read, deleting it by its id: Invalid column "
                                "type Text at index: 5, name: interrupted (expected Integer)",
                                damaged.id)));
}

// A damaged row's tracks may be stored under other names than the program gives them now: the discard removes
// the files its path columns still name, and the program's names only for a column that holds no path.
TEST_F(Deletion, ADamagedRowsAudioGoesByThePathsItsRowStillHolds) {
    // Each case damages the row with its own SQL template, filled in with the id and the two moved
    // paths.
    struct Case {
        const char* name;
        std::string damage;  // {0} the id, {1} the moved microphone track, {2} the moved output track
        bool mic_moved;
    };
    for (const Case& c : {
             Case{"both paths readable",
                  "UPDATE calls SET interrupted = 'nein', mic_path = '{1}', out_path = '{2}' WHERE id = {0}",
                  true},
             Case{"the microphone's path no text",
                  "UPDATE calls SET status = 'kaputt', mic_path = x'00ff', out_path = '{2}' WHERE id = {0}",
                  false},
         }) {
        const auto damaged = add(awaiting);
        // The moved names include the id but differ from the names the program gives, so removing
        // them proves the discard used the path columns.
        const auto moved_mic = state().recordings_dir() / fmt::format("moved-{}-mic.wav", damaged.id);
        const auto moved_out = state().recordings_dir() / fmt::format("moved-{}-out.wav", damaged.id);
        if (c.mic_moved) {
            // The microphone track is moved only in the case whose mic_path column will still hold
            // readable text.
            std::filesystem::rename(damaged.mic_path, moved_mic);
        }
        std::filesystem::rename(damaged.out_path, moved_out);
        // A file of that name that the row no longer points at is not the row's.
        std::ofstream(damaged.out_path) << "not this row's";
        app.raw().exec(
            fmt::format(fmt::runtime(c.damage), damaged.id, moved_mic.string(), moved_out.string()));
        ASSERT_FALSE(state().store().call_by_id(damaged.id)) << c.name;

        EXPECT_TRUE(discard_call_command(app.handle(), damaged.id).has_value()) << c.name;

        EXPECT_EQ(app.raw().integer(fmt::format("SELECT count(*) FROM calls WHERE id = {}", damaged.id)), 0)
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(moved_mic)) << c.name;
        // In the case whose mic_path is not text, the program's own name for the track is the file
        // that goes; in the other case it was renamed away before the damage.
        EXPECT_FALSE(std::filesystem::exists(damaged.mic_path)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(moved_out)) << c.name;
        // The output column still names the moved file, so the decoy at the program's own name
        // survives in both cases.
        EXPECT_TRUE(std::filesystem::exists(damaged.out_path)) << c.name;
    }
}

// Absent track files do not block the discard; the row is still deleted.
TEST_F(Deletion, MissingTrackFilesCountAsRemoved) {
    const auto call = add(awaiting);
    std::filesystem::remove(call.mic_path);
    std::filesystem::remove(call.out_path);

    EXPECT_TRUE(discard_call_command(app.handle(), call.id).has_value());
    EXPECT_EQ(row(call.id), std::nullopt);
}

TEST_F(Deletion, AFileThatCannotBeRemovedStopsTheDeletionAfterTheFilesBeforeIt) {
    const auto call = add(awaiting);
    // A folder with content cannot be removed as a file.
    std::filesystem::remove(call.out_path);
    // A non-empty folder at the output path makes removing that track fail.
    std::filesystem::create_directories(call.out_path / "held");

    auto answer = discard_call_command(app.handle(), call.id);

    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, "Audiodatei konnte nicht gelöscht werden: Directory not empty");
    // The microphone track, removed before the output track failed, stays removed, while the row
    // is left exactly as it was because rows go only after every file.
    EXPECT_FALSE(std::filesystem::exists(call.mic_path));
    EXPECT_EQ(row(call.id), call);
}

// The files go first and the rows last. When the rows cannot be deleted, the call stays whole in the store
// (transcript, names), without audio, back in its place in the prompt queue; a later attempt finishes it.
TEST_F(Deletion, ARowDeletionThatFailsLeavesAConsistentCallWithoutAudio) {
    // Three queued calls, so the test can see that the middle one returns to its own place between
    // the other two.
    const auto first = add(awaiting);
    const auto middle = add(awaiting);
    const auto last = add(awaiting);
    for (const auto& call : {first, middle, last}) {
        state().prompts().enqueue(call.id);
    }
    state().store().set_speaker_name(middle.id, "remote:1", "Herr Kurz").value();
    // The trigger makes every delete on calls abort with this message, while the file removals
    // before it still go through.
    app.raw().exec(
        "CREATE TRIGGER refuse_delete BEFORE DELETE ON calls BEGIN SELECT RAISE(ABORT, 'disk I/O error'); "
        "END;");

    auto answer = discard_call_command(app.handle(), middle.id);

    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, "Gespräch konnte nicht gelöscht werden: disk I/O error");
    EXPECT_EQ(row(middle.id), middle);
    EXPECT_EQ(state().store().load_speaker_names(middle.id).value().size(), 1U);
    EXPECT_FALSE(files_exist(middle));
    // Playback reports no audio for the surviving row, so its missing files do not leave a
    // playable entry.
    EXPECT_FALSE(recorder_core::playback::call_audio_available(middle));
    EXPECT_THAT(queue(), ElementsAre(first.id, middle.id, last.id));

    // With the trigger gone, the retry finds the files already missing, which counts as removed,
    // and deletes the rows.
    app.raw().exec("DROP TRIGGER refuse_delete;");
    EXPECT_TRUE(discard_call_command(app.handle(), middle.id).has_value());
    EXPECT_EQ(row(middle.id), std::nullopt);
    EXPECT_THAT(queue(), ElementsAre(first.id, last.id));
}

TEST_F(Deletion, ExpiredAudioGoesButTheCallAndItsTranscriptStay) {
    const auto call = add(done);
    state().store().set_speaker_name(call.id, "me", "Anna").value();

    EXPECT_EQ(delete_expired_audio(state(), call.id, check(Kind::DeleteAudio, call.id)), DeleteOutcome::ok());

    auto kept = row(call.id).value();
    // Only the audio_deleted flag changes on the row; the call, its transcript and its speaker
    // names stay.
    EXPECT_TRUE(kept.audio_deleted);
    EXPECT_FALSE(files_exist(call));
    EXPECT_EQ(state().store().load_speaker_names(call.id).value().size(), 1U);
}

TEST_F(Deletion, ExpiredAudioIsKeptWhenTheCallChangedSinceThePassLookedAtIt) {
    const auto retried = add(done);
    const auto transcribed_again = add(done);
    const auto decided = add(done);
    // Each call is changed before its check is built: one is set back to processing, one gets a
    // transcription time of now, and one is marked failed.
    state().store().set_status(retried.id, CallStatus::Processing, std::nullopt).value();
    state().store().set_transcribed_at(transcribed_again.id, now()).value();
    state().store().set_status(decided.id, CallStatus::Failed, "x").value();

    const std::vector<std::tuple<std::string, CallId, std::string>> cases{
        {"transcription retried", retried.id, "Wird bereits verarbeitet"},
        {"transcribed again", transcribed_again.id, "Das Gespräch hat sich inzwischen geändert"},
        {"failed meanwhile", decided.id, "Das Gespräch hat sich inzwischen geändert"},
    };
    for (const auto& [name, id, text] : cases) {
        EXPECT_EQ(delete_expired_audio(state(), id, check(Kind::DeleteAudio, id)), DeleteOutcome::busy(text))
            << name;
        // A refused expiry removes nothing: the flag stays false and the microphone track stays on
        // disk.
        EXPECT_FALSE(row(id)->audio_deleted) << name;
        EXPECT_TRUE(std::filesystem::exists(row(id)->mic_path)) << name;
    }
}

TEST_F(Deletion, AnUnrecordedAudioDeletionIsFinishedByTheNextAttempt) {
    const auto call = add(done);
    // The trigger blocks only the update that sets audio_deleted, so the files are already gone
    // when recording the deletion fails.
    app.raw().exec(
        "CREATE TRIGGER refuse_mark BEFORE UPDATE OF audio_deleted ON calls "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");

    EXPECT_EQ(delete_expired_audio(state(), call.id, check(Kind::DeleteAudio, call.id)),
              DeleteOutcome::failed("Löschen nicht vermerkt: disk I/O error"));
    // The row still claims its audio after this failure; the next attempt finds the files missing,
    // returns ok and sets the flag.
    EXPECT_FALSE(files_exist(call));
    EXPECT_FALSE(row(call.id)->audio_deleted);

    app.raw().exec("DROP TRIGGER refuse_mark;");
    EXPECT_EQ(delete_expired_audio(state(), call.id, check(Kind::DeleteAudio, call.id)), DeleteOutcome::ok());
    EXPECT_TRUE(row(call.id)->audio_deleted);
}

// Only the output track can fail here; the microphone track is still removed, and the flag stays
// unset because the deletion did not complete.
TEST_F(Deletion, AnAudioDeletionTriesBothFilesAndLogsEachFailure) {
    const auto call = add(done);
    std::filesystem::remove(call.out_path);
    std::filesystem::create_directories(call.out_path / "held");
    testing_support::CaptureSink log;

    EXPECT_EQ(delete_expired_audio(state(), call.id, check(Kind::DeleteAudio, call.id)),
              DeleteOutcome::failed("Audiodatei konnte nicht gelöscht werden: Directory not empty"));
    EXPECT_FALSE(std::filesystem::exists(call.mic_path));
    EXPECT_FALSE(row(call.id)->audio_deleted);
    // Exactly one error is logged, naming the output track's path together with the system's
    // reason.
    EXPECT_THAT(log.messages("quillmoor_lib::state", spdlog::level::err),
                ElementsAre(fmt::format("call {}: could not delete {}: Directory not empty", call.id,
                                        call.out_path.string())));
}

}  // namespace
}  // namespace quillmoor_lib::processing
