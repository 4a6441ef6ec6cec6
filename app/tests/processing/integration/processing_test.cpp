// Transcription runs end to end: a recorded call with speech on both tracks, the DeepScript stand-in on
// 127.0.0.1, a real store, settings file and upload folder, and the recording fakes of the shell.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/processing/deletion.hpp"
#include "quillmoor_lib/processing/processing.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/pipeline/startup_recovery.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "recorder_core/store/store.hpp"
#include "support/back_dated_calls.hpp"
#include "support/capture_sink.hpp"
#include "support/integration/fake_deepscript.hpp"
#include "support/speech_track.hpp"
#include "support/stepped_clock.hpp"
#include "support/test_app.hpp"
#include "support/virtual_clock.hpp"

namespace quillmoor_lib::processing {
namespace {

using namespace std::chrono_literals;
using recorder_core::secrets::Service;
using recorder_core::store::CallId;
using recorder_core::store::CallRecord;
using recorder_core::store::CallStatus;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::FakeDeepScript;
using testing_support::SentEvent;
using testing_support::SteppedClock;
using testing_support::TestApp;

// Waits in real time, at most 20 s, for work that runs on other threads.
bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
        files.push_back(entry.path());
    }
    return files;
}

// One app against one stand-in. The DeepScript client polls on `clock`, which stands still until the test
// lets it run, so a run can be held while it waits for its jobs.
struct AppWithService {
    explicit AppWithService(FakeDeepScript& service, std::filesystem::path folder = {})
        : service(service),
          app(std::nullopt,
              {.clock = clock, .deepscript_base_url = service.base_url(), .folder = std::move(folder)}) {}

    // A run still held at a wait is let go, so that the app's executor can end.
    ~AppWithService() { clock->run_freely(); }

    FakeDeepScript& service;
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    TestApp app;

    // A call of 150 s that waits for the decision in the prompt queue, with speech on both tracks, and a
    // stored DeepScript key.
    CallId recorded_call() {
        const auto call = testing_support::add_back_dated_call(
            app.state().store(), app.state().recordings_dir(), app.wall_clock().now_local(),
            {.status = CallStatus::AwaitingDecision, .started_ago = 10min, .ended_ago = 10min - 150s});
        testing_support::write_speech_track(call.mic_path, "Guten Tag, hier spricht Anna Berger.");
        testing_support::write_speech_track(call.out_path, "Hallo Frau Berger, schön, dass Sie anrufen.");
        app.state().prompts().enqueue(call.id);
        EXPECT_TRUE(app.secrets().set(Service::deepscript, service.api_key()).has_value());
        return call.id;
    }

    CallRecord call(CallId id) { return app.state().store().call_by_id(id).value().value(); }

    // The run has ended: notified and its claim released.
    bool run_ended(std::size_t notifications) {
        return eventually(
            [&] { return app.shell().notifier->shown().size() >= notifications && !app.state().is_busy(); });
    }

    std::vector<SentEvent> call_updates() const { return app.shell().events->sent("call-updated"); }
};

SentEvent call_updated(CallId id) {
    return {"*", "call-updated", fmt::format("{{\"id\":{}}}", id)};
}

TEST(Processing, FromThePromptToTheTranscript) {
    FakeDeepScript service;
    AppWithService world(service);
    auto& state = world.app.state();
    const CallId id = world.recorded_call();

    ASSERT_TRUE(start_processing(world.app.handle(), id, false, "en").has_value());

    // Held while it waits for both jobs.
    ASSERT_TRUE(world.clock->wait_for_sleepers(2));
    EXPECT_EQ(world.call(id).status, CallStatus::Processing);
    EXPECT_EQ(world.call(id).language, "en");
    EXPECT_EQ(state.settings().snapshot().language, "en");
    EXPECT_EQ(recorder_core::settings::Settings::load(world.app.settings_path()).language, "en");
    EXPECT_FALSE(commands::get_pending_prompt(state).has_value());
    EXPECT_THAT(world.app.shell().events->sent(),
                ElementsAre(call_updated(id), SentEvent{"*", "prompt-changed", "null"}));
    EXPECT_THAT(world.app.shell().windows->requests(), ElementsAre("hide prompt"));
    EXPECT_EQ(start_processing(world.app.handle(), id, false, "en").error().text, "Wird bereits verarbeitet");
    EXPECT_EQ(start_processing(world.app.handle(), id, true, "en").error().text, "Wird bereits verarbeitet");
    EXPECT_EQ(discard_call_command(world.app.handle(), id).error().text, "Wird bereits verarbeitet");
    EXPECT_FALSE(state.processing().try_begin(id));

    world.clock->run_freely();
    ASSERT_TRUE(world.run_ended(1));

    const auto done = world.call(id);
    EXPECT_EQ(done.status, CallStatus::Done);
    EXPECT_EQ(done.error, std::nullopt);
    EXPECT_TRUE(done.transcribed_at.has_value());
    EXPECT_THAT(state.store().load_segments(id).value(), testing::Not(IsEmpty()));
    EXPECT_THAT(world.call_updates(), ElementsAre(call_updated(id), call_updated(id)));
    EXPECT_THAT(world.app.shell().notifier->shown(), ElementsAre("Transkript bereit | teams.exe · 3 min"));
    EXPECT_THAT(files_in(state.upload_dir()), IsEmpty());
    EXPECT_THAT(world.service.held_jobs(), IsEmpty());
    EXPECT_THAT(state.store().load_remote_jobs(id).value(), IsEmpty());
}

// What the stand-in does to the first run: a fault list, or a job table for the call's first file.
struct FailureCase {
    std::string name;
    nlohmann::json faults;
    nlohmann::json mic_job;
    std::string text;
};

TEST(Processing, AFailedRunIsStoredAndNotifiedAndARetrySucceeds) {
    const nlohmann::json problem = {{"type", "about:blank"}, {"title", "Refused"}, {"detail", "no"}};
    auto refused_upload = [&](int status) {
        return nlohmann::json::array(
            {{{"route", "submit"}, {"status", status}, {"json", problem}, {"times", 2}}});
    };
    const std::vector<FailureCase> cases{
        {"the key is refused", refused_upload(401), nullptr, "DeepScript hat den API-Schlüssel abgelehnt."},
        {"the balance is used up", refused_upload(402), nullptr, "DeepScript-Guthaben aufgebraucht."},
        {"the job fails at the service",
         nullptr,
         {{"statuses", nlohmann::json::array({"queued", "failed"})}, {"errorMessage", "AUDIO_CORRUPT"}},
         "Transkription fehlgeschlagen: AUDIO_CORRUPT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeepScript service;
        AppWithService world(service);
        world.clock->run_freely();
        const CallId id = world.recorded_call();
        const auto mic_file = fmt::format("{}-mic.flac", id);
        if (!c.faults.is_null()) {
            world.service.faults(c.faults);
        }
        if (!c.mic_job.is_null()) {
            world.service.jobs({{mic_file, c.mic_job}});
        }

        ASSERT_TRUE(start_processing(world.app.handle(), id, false, "de").has_value());
        ASSERT_TRUE(world.run_ended(1));

        const auto failed = world.call(id);
        EXPECT_EQ(failed.status, CallStatus::Failed);
        EXPECT_EQ(failed.error, c.text);
        EXPECT_THAT(world.app.shell().notifier->shown(),
                    ElementsAre("Transkription fehlgeschlagen | " + c.text));
        EXPECT_THAT(world.call_updates(), ElementsAre(call_updated(id), call_updated(id)));
        EXPECT_EQ(start_processing(world.app.handle(), id, false, "de").error().text,
                  "Das Gespräch wartet nicht auf eine Entscheidung");

        world.service.jobs({{mic_file, nlohmann::json::object()}});
        ASSERT_TRUE(start_processing(world.app.handle(), id, true, "de").has_value());
        ASSERT_TRUE(world.run_ended(2));
        EXPECT_EQ(world.call(id).status, CallStatus::Done);
        EXPECT_EQ(world.call(id).error, std::nullopt);
        EXPECT_EQ(world.app.shell().notifier->shown().back(), "Transkript bereit | teams.exe · 3 min");
        EXPECT_THAT(world.service.held_jobs(), IsEmpty());
    }
}

// A process killed with SIGKILL while its run waits for its jobs: the next start finds the call
// "processing", start-up recovery fails it, the clean-up deletes the jobs the run left at the stand-in, and
// the upload folder with the run's FLAC files is removed.
TEST(ProcessingAfterKill, TheNextStartFailsTheCallDeletesItsJobsAndEmptiesTheUploadFolder) {
    FakeDeepScript service;
    testing_support::TempDir dir;
    auto options = [&](std::shared_ptr<recorder_core::runtime::Clock> clock) {
        return testing_support::TestAppOptions{
            .clock = std::move(clock), .deepscript_base_url = service.base_url(), .folder = dir.path()};
    };
    CallId id = 0;
    {
        AppWithService world(service, dir.path());
        id = world.recorded_call();
    }
    const pid_t child = fork();
    if (child == 0) {
        // The run stands still at its first wait: its clock is never moved.
        TestApp app(std::nullopt, options(std::make_shared<SteppedClock>()));
        (void)app.secrets().set(Service::deepscript, service.api_key());
        (void)start_processing(app.handle(), id, false, "de");
        for (;;) {
            pause();
        }
    }
    const auto upload = dir / "upload";
    // The run has recorded both jobs (its own connection waits for the child's writes).
    auto watcher = recorder_core::store::open_store(dir / "calls.sqlite").value();
    const bool waiting = eventually([&] {
        auto jobs = watcher.load_remote_jobs(id);
        return jobs && jobs->size() == 2 && files_in(upload).size() == 2;
    });
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(waiting) << "the run never recorded its jobs";
    ASSERT_TRUE(WIFSIGNALED(status));

    {
        auto store = recorder_core::store::open_store(dir / "calls.sqlite").value();
        EXPECT_EQ(recorder_core::pipeline::startup_recovery(store).value().failed, std::vector<CallId>{id});
    }
    TestApp app(std::nullopt, options(std::make_shared<testing_support::VirtualClock>()));
    ASSERT_TRUE(app.secrets().set(Service::deepscript, service.api_key()).has_value());
    testing_support::CaptureSink log;

    clean_leftover_uploads(app.handle());
    spawn_remote_job_cleanup(app.handle(), app.state().store().calls_with_remote_jobs().value());

    EXPECT_FALSE(std::filesystem::exists(upload));
    EXPECT_THAT(log.messages("quillmoor_lib::processing", spdlog::level::info),
                ElementsAre("removed leftover uploads in " + upload.string()));
    EXPECT_TRUE(eventually([&] { return service.held_jobs().empty(); }));
    EXPECT_TRUE(eventually([&] { return app.state().store().calls_with_remote_jobs().value().empty(); }));
    const auto failed = app.state().store().call_by_id(id).value().value();
    EXPECT_EQ(failed.status, CallStatus::Failed);
    EXPECT_EQ(failed.error, "Verarbeitung unterbrochen – bitte erneut versuchen");
    EXPECT_TRUE(eventually([&] { return !app.state().is_busy(); })) << "the clean-up released its claims";
}

// The clean-up deletes the jobs of each call in list order, under the call's claim, and passes over a call
// whose transcription holds it: that run deletes its own jobs.
TEST(RemoteJobCleanUp, PassesOverACallThatIsBeingTranscribedAndKeepsTheOrderOfTheOthers) {
    FakeDeepScript service;
    AppWithService world(service);
    auto& store = world.app.state().store();
    std::vector<CallId> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(world.recorded_call());
        store.add_remote_job(ids.back(), "mic", fmt::format("left-{}", ids.back())).value();
    }
    ASSERT_TRUE(world.app.state().processing().try_begin(ids[1]));

    spawn_remote_job_cleanup(world.app.handle(), {ids[2], ids[1], ids[0]});

    ASSERT_TRUE(eventually([&] { return store.calls_with_remote_jobs().value() == std::vector{ids[1]}; }));
    EXPECT_THAT(service.request_lines(),
                ElementsAre(fmt::format("DELETE /v1/transcriptions/left-{}", ids[2]),
                            fmt::format("DELETE /v1/transcriptions/left-{}", ids[0])));
    EXPECT_FALSE(world.app.state().processing().try_begin(ids[1])) << "the transcription's claim stays";
    world.app.state().processing().end(ids[1]);
    EXPECT_TRUE(eventually([&] { return !world.app.state().is_busy(); }));
}

}  // namespace
}  // namespace quillmoor_lib::processing
