// The retention job over a real store with back-dated calls of every status, in virtual time: the job's
// sleeps and the wall clock move only when the test moves them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/playback/playback_preparation.hpp"
#include "quillmoor_lib/processing/retention.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/playback_leases.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/store/store.hpp"
#include "support/back_dated_calls.hpp"
#include "support/capture_sink.hpp"
#include "support/stepped_clock.hpp"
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
using testing_support::CaptureSink;
using testing_support::SentEvent;
using testing_support::SteppedClock;
using testing_support::TestApp;

// Runs run_retention_pass and run_retention_job against a TestApp with a real store and real
// recording files, adding calls back-dated from the app's wall clock. Two clocks are coupled:
// SteppedClock governs the job's sleeps, and the wall clock governs the calls' ages.
// look_once_more advances both by 60 s and waits until the job sleeps again, so each look of the
// job happens at a known point. Results are read back from the store rows, the filesystem, the
// events the shell recorded and the info lines of the retention logger. The two shared shapes are
// old enough for a pass to select them, one for its audio and one as a whole call.
const BackDatedCall expired_done{
    .status = CallStatus::Done, .ended_ago = 9 * 24h, .transcribed_ago = 8 * 24h};
const BackDatedCall expired_awaiting{.status = CallStatus::AwaitingDecision, .ended_ago = 8 * 24h};

class Retention : public testing::Test {
  protected:
    // Ages are taken from the wall clock's time at the moment of adding, so a later change of that
    // clock changes the calls' ages.
    CallRecord add(const BackDatedCall& shape) {
        return testing_support::add_back_dated_call(state().store(), state().recordings_dir(),
                                                    app.wall_clock().now_local(), shape);
    }
    state::AppState& state() { return app.state(); }
    // The outer value() requires the lookup itself to succeed; an empty optional then means the
    // row was deleted.
    std::optional<CallRecord> row(CallId id) { return state().store().call_by_id(id).value(); }
    bool files_exist(const CallRecord& call) {
        return std::filesystem::exists(call.mic_path) && std::filesystem::exists(call.out_path);
    }
    // Only info-level lines of the retention logger, in order: the per-call skip lines and the
    // pass summaries.
    std::vector<std::string> info() const {
        return log.messages("quillmoor_lib::retention", spdlog::level::info);
    }

    // Lets the job's sleep of one look pass on both clocks and waits until it sleeps again.
    void look_once_more() {
        // The wall clock moves before the sleep clock wakes the job, so a pass woken by this look
        // already sees the new time.
        app.wall_clock().advance(60s);
        clock->advance(60s);
        // Fails the test when wait_for_sleepers reports that the job did not go back to sleep.
        ASSERT_TRUE(clock->wait_for_sleepers());
    }

    // Handed to the app through its options, so the job sleeps on this clock and only advance()
    // lets its sleeps pass.
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    TestApp app{std::nullopt, {.clock = clock}};
    // Captures log records for the whole life of the fixture, so lines from every pass accumulate
    // here.
    CaptureSink log;
};

// The event each change sends to all windows ("*"), with the call's id as a JSON object.
SentEvent call_updated(CallId id) {
    return {"*", "call-updated", fmt::format("{{\"id\":{}}}", id)};
}

TEST_F(Retention, APassDeletesExactlyTheExpiredAudioAndTheExpiredUndecidedCalls) {
    const auto audio_goes = add(expired_done);
    const auto call_goes = add(expired_awaiting);
    // Each kept call falls short of the selected shapes in one respect: transcribed exactly at the
    // period, audio already deleted, ended six days ago, never ended, still recording, processing,
    // or failed.
    const std::vector<CallRecord> kept{
        add({.status = CallStatus::Done, .ended_ago = 7 * 24h, .transcribed_ago = 7 * 24h}),
        add({.status = CallStatus::Done,
             .ended_ago = 30 * 24h,
             .transcribed_ago = 30 * 24h,
             .audio_deleted = true}),
        add({.status = CallStatus::AwaitingDecision, .ended_ago = 6 * 24h}),
        add({.status = CallStatus::AwaitingDecision, .started_ago = 30 * 24h}),
        add({.status = CallStatus::Recording, .started_ago = 30 * 24h}),
        add({.status = CallStatus::Processing, .ended_ago = 30 * 24h}),
        add({.status = CallStatus::Failed, .ended_ago = 30 * 24h, .transcribed_ago = 30 * 24h}),
    };
    // Queues the undecided call on the prompt. Deleting the call must then also remove it there,
    // which the prompt-changed event with null and the empty pending prompt confirm.
    state().prompts().enqueue(call_goes.id);

    run_retention_pass(app.handle());

    auto stripped = row(audio_goes.id).value();
    EXPECT_TRUE(stripped.audio_deleted);
    // Clears the flag on the copy so the comparison checks that every other field still equals the
    // record as added.
    stripped.audio_deleted = false;
    EXPECT_EQ(stripped, audio_goes) << "nothing else of the call changes";
    EXPECT_FALSE(std::filesystem::exists(audio_goes.mic_path) ||
                 std::filesystem::exists(audio_goes.out_path));
    EXPECT_EQ(row(call_goes.id), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(call_goes.mic_path) || std::filesystem::exists(call_goes.out_path));
    for (const auto& call : kept) {
        EXPECT_EQ(row(call.id), call) << "call " << call.id;
        EXPECT_TRUE(files_exist(call)) << "call " << call.id;
    }
    EXPECT_FALSE(commands::get_pending_prompt(state()).has_value());
    // The events follow the pass's order: the audio deletion, then the call deletion, then the
    // prompt change that deletion caused.
    EXPECT_THAT(app.shell().events->sent(),
                ElementsAre(call_updated(audio_goes.id), call_updated(call_goes.id),
                            SentEvent{"*", "prompt-changed", "null"}));
    EXPECT_THAT(info(), ElementsAre("retention: 1 audio deleted, 1 call deleted, 0 skipped, 0 failed"));

    // Clears the recorded events so the second pass can be shown to send none.
    app.shell().events->clear();
    run_retention_pass(app.handle());
    EXPECT_THAT(app.shell().events->sent(), IsEmpty());
    // The log still holds only the first pass's line.
    EXPECT_THAT(info(), ElementsAre("retention: 1 audio deleted, 1 call deleted, 0 skipped, 0 failed"))
        << "a pass that does nothing writes no summary";
}

// Rows another writer damaged are in no list, so without the pass they would keep their audio for ever: the
// same rule settles them by what can still be read of them, their tracks by the paths their rows hold. A row
// whose status or time cannot be read keeps everything.
TEST_F(Retention, DamagedRowsAreSettledByWhatCanStillBeReadOfThem) {
    // Each case names a shape, SQL damage to apply to its row, and whether the row survives and
    // whether the audio goes.
    struct Case {
        const char* name;
        BackDatedCall shape;
        std::string damage;  // {0} the id, {1} a path the tracks moved to (with "-mic"/"-out" added)
        bool row_stays;
        bool audio_goes;
    };
    // The first three cases damage only the interrupted column, so status and times can still be
    // read and decide the outcome. The last two damage a field the rule needs, so the call keeps
    // everything.
    const Case cases[] = {
        {"expired transcribed call, tracks moved", expired_done,
         "UPDATE calls SET interrupted = 'nein', mic_path = '{1}-mic.wav', out_path = '{1}-out.wav' WHERE id "
         "= {0}",
         true, true},
        {"expired undecided call", expired_awaiting, "UPDATE calls SET interrupted = 'nein' WHERE id = {0}",
         false, true},
        {"undecided call within the period",
         {.status = CallStatus::AwaitingDecision, .ended_ago = 6 * 24h},
         "UPDATE calls SET interrupted = 'nein' WHERE id = {0}",
         true,
         false},
        {"a transcription time that cannot be read", expired_done,
         "UPDATE calls SET transcribed_at = 'gestern' WHERE id = {0}", true, false},
        {"a status that cannot be read", expired_awaiting, "UPDATE calls SET status = 'DONE' WHERE id = {0}",
         true, false},
    };
    std::vector<std::pair<const Case*, CallRecord>> added;
    for (const Case& c : cases) {
        auto call = add(c.shape);
        const auto moved = state().recordings_dir() / fmt::format("moved-{}", call.id);
        // Only damage containing {1} points the row at new paths. The files are moved there first
        // and the local copy is updated, so the checks below look where the row now points.
        if (c.damage.find("{1}") != std::string::npos) {
            std::filesystem::rename(call.mic_path, moved.string() + "-mic.wav");
            std::filesystem::rename(call.out_path, moved.string() + "-out.wav");
            call.mic_path = moved.string() + "-mic.wav";
            call.out_path = moved.string() + "-out.wav";
        }
        // fmt::runtime is needed because the damage text is not a compile-time format string; {0}
        // takes the id and {1} takes the moved path's stem.
        app.raw().exec(fmt::format(fmt::runtime(c.damage), call.id, moved.string()));
        // The store can no longer load the row, which confirms the damage took effect before the
        // pass runs.
        ASSERT_FALSE(state().store().call_by_id(call.id)) << c.name;
        added.emplace_back(&c, std::move(call));
    }

    run_retention_pass(app.handle());

    for (const auto& [c, call] : added) {
        // Raw SQL is used because the damaged rows cannot be read through the store.
        EXPECT_EQ(app.raw().integer(fmt::format("SELECT count(*) FROM calls WHERE id = {}", call.id)),
                  c->row_stays ? 1 : 0)
            << c->name;
        EXPECT_EQ(std::filesystem::exists(call.mic_path), !c->audio_goes) << c->name;
        EXPECT_EQ(std::filesystem::exists(call.out_path), !c->audio_goes) << c->name;
        // audio_deleted is checked only where the row survives, 1 when its tracks were removed and
        // 0 otherwise.
        if (c->row_stays) {
            EXPECT_EQ(
                app.raw().integer(fmt::format("SELECT audio_deleted FROM calls WHERE id = {}", call.id)),
                c->audio_goes ? 1 : 0)
                << c->name;
        }
    }
    // The damaged rows are counted in the summary like any others: one audio and one call from the
    // first two cases.
    EXPECT_THAT(info(), ElementsAre("retention: 1 audio deleted, 1 call deleted, 0 skipped, 0 failed"));
}

TEST_F(Retention, TheSummaryCountsWithTheRightWord) {
    struct Case {
        int audio;
        int calls;
        std::string line;
    };
    // The calls of earlier cases stay in the same store, but the previous pass already settled
    // them, so each pass finds only its own additions.
    for (const auto& c : {Case{2, 1, "retention: 2 audio deleted, 1 call deleted, 0 skipped, 0 failed"},
                          Case{0, 2, "retention: 0 audio deleted, 2 calls deleted, 0 skipped, 0 failed"},
                          Case{1, 0, "retention: 1 audio deleted, 0 calls deleted, 0 skipped, 0 failed"}}) {
        for (int i = 0; i < c.audio; ++i) {
            add(expired_done);
        }
        for (int i = 0; i < c.calls; ++i) {
            add(expired_awaiting);
        }
        // A fresh sink per case, so only this pass's summary is compared. The cases show "call"
        // singular only for 1, while "audio" never changes.
        CaptureSink pass_log;
        run_retention_pass(app.handle());
        EXPECT_THAT(pass_log.messages("quillmoor_lib::retention", spdlog::level::info), ElementsAre(c.line));
    }
}

TEST_F(Retention, ACallHeldBackByItsDeepScriptJobsIsHandedToTheirCleanUp) {
    const auto call = add(expired_awaiting);
    // A recorded remote job for the call keeps the pass from deleting it.
    state().store().add_remote_job(call.id, "out", "job-9").value();

    run_retention_pass(app.handle());

    EXPECT_TRUE(row(call.id).has_value());
    // IsSupersetOf lets other info lines appear alongside the skip line and the summary.
    EXPECT_THAT(info(), testing::IsSupersetOf({
                            fmt::format("retention: call {}: kept for now: Daten bei DeepScript werden noch "
                                        "gelöscht – bitte später erneut versuchen.",
                                        call.id),
                            std::string("retention: 0 audio deleted, 0 calls deleted, 1 skipped, 0 failed"),
                        }));
    // The clean-up ran (without a key it leaves the jobs for the next start).
    const auto cleanup_line =
        fmt::format("no DeepScript key: remote jobs of calls [{}] stay for now", call.id);
    // The clean-up's line may be written after the pass returns, so the processing logger is
    // polled every 10 ms for up to 120 s of real time before the final check.
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (log.messages("quillmoor_lib::processing", spdlog::level::info) != std::vector{cleanup_line} &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_THAT(log.messages("quillmoor_lib::processing", spdlog::level::info), ElementsAre(cleanup_line));

    // With its remote jobs cleared nothing holds the call any more, so the next pass deletes it.
    state().store().clear_remote_jobs(call.id).value();
    run_retention_pass(app.handle());
    EXPECT_EQ(row(call.id), std::nullopt);
}

// The job: a pass at once; calls in use are skipped and taken by the pass an hour later; a clock set back
// brings the next pass forward to the next look.
TEST_F(Retention, TheJobTakesCallsInUseAtALaterPassAndRunsAtOnceWhenTheClockWentBack) {
    const auto playing = add(expired_done);
    // The lease keeps the call marked as playing until it is released.
    const auto lease = playback::prepare_playback(state(), playing.id);
    ASSERT_TRUE(lease.has_value()) << lease.error().text;
    const auto claimed = add(expired_awaiting);
    // Claims the call in the processing set the same way a running transcription would.
    ASSERT_TRUE(state().processing().try_begin(claimed.id));

    // std::jthread requests stop and joins in its destructor, so the job ends when the test leaves
    // scope.
    std::jthread job([&](std::stop_token stop) { run_retention_job(app.handle(), stop); });
    // The job runs a pass before its first sleep, so once it sleeps that pass's lines are in the
    // log.
    ASSERT_TRUE(clock->wait_for_sleepers());

    // The calls come newest first: the claimed call was added last.
    EXPECT_THAT(
        info(),
        ElementsAre(fmt::format("retention: call {}: kept for now: Wird bereits verarbeitet", claimed.id),
                    fmt::format("retention: call {}: audio kept for now: Das Gespräch wird gerade "
                                "abgespielt",
                                playing.id),
                    "retention: 0 audio deleted, 0 calls deleted, 2 skipped, 0 failed"));
    // Releasing both holds leaves only the hourly schedule keeping the two calls from the next
    // pass.
    state().playback().release(playing.id, lease->lease);
    state().processing().end(claimed.id);

    // Fifty-nine looks of 60 s make 59 minutes, one short of the hour that makes the next pass
    // due.
    for (int look = 1; look < 60; ++look) {
        look_once_more();
    }
    EXPECT_TRUE(files_exist(playing)) << "no pass before the hour is over";
    EXPECT_TRUE(row(claimed.id).has_value());

    // The sixtieth look completes the hour, so this pass takes both calls.
    look_once_more();
    EXPECT_TRUE(row(playing.id)->audio_deleted);
    EXPECT_EQ(row(claimed.id), std::nullopt);

    const auto later = add(expired_awaiting);
    // Setting the wall clock back an hour puts it before the last pass's start, which makes the
    // next look due. The new call, added eight days old, is still expired after the clock moves
    // back.
    app.wall_clock().advance(-1h);
    look_once_more();
    EXPECT_EQ(row(later.id), std::nullopt) << "the clock went back: a pass at the next look";
}

// A throwing event sink makes the pass throw after its deletions.
class ThrowingEvents final : public state::EventSink {
  public:
    // All three emit methods throw, so whichever event the pass sends first raises the exception
    // out of it.
    state::ShellResult emit_all(std::string_view, std::string_view) override {
        throw std::runtime_error("sink broke");
    }
    state::ShellResult emit_to(std::string_view, std::string_view, std::string_view) override {
        throw std::runtime_error("sink broke");
    }
    state::ShellResult emit_shown(std::string_view, std::string_view) override {
        throw std::runtime_error("sink broke");
    }
    // A default stop_token, which never signals stop.
    std::stop_token window_shown() override { return {}; }
};

TEST_F(Retention, APassThatThrowsIsLoggedAndTheJobGoesOnByTheHour) {
    // Copies the app's parts to swap in only the event sink; the handle built from them still uses
    // the same store and clocks.
    auto parts = app.parts();
    parts.shell.events = std::make_shared<ThrowingEvents>();
    const state::AppHandle handle(parts);
    const auto first = add(expired_done);

    std::jthread job([&](std::stop_token stop) { run_retention_job(handle, stop); });
    ASSERT_TRUE(clock->wait_for_sleepers());
    // The deletion happened before the event that threw, so the row already shows its audio
    // removed.
    EXPECT_TRUE(row(first.id)->audio_deleted);
    EXPECT_THAT(log.messages("quillmoor_lib::retention", spdlog::level::err),
                ElementsAre("retention: the pass panicked"));

    const auto second = add(expired_done);
    for (int look = 1; look < 60; ++look) {
        look_once_more();
    }
    // After 59 minutes the second call is untouched, so the pass that threw still set the start of
    // the next hour.
    EXPECT_FALSE(row(second.id)->audio_deleted);
    look_once_more();
    EXPECT_TRUE(row(second.id)->audio_deleted);
    // The hourly pass also reached an event and threw, giving a second error line.
    EXPECT_EQ(log.messages("quillmoor_lib::retention", spdlog::level::err).size(), 2U);
}

}  // namespace
}  // namespace quillmoor_lib::processing
