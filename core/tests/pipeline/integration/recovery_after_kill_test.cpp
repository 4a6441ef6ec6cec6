// Start-up recovery after a process died mid-call: a child process records a call (or processes one against
// the DeepScript stand-in) and is killed with SIGKILL; the next open of the store recovers what it left.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "recorder_core/audio/track_writer.hpp"
#include "recorder_core/audio/wav_reader.hpp"
#include "recorder_core/pipeline/pipeline.hpp"
#include "recorder_core/pipeline/remote_job_cleanup.hpp"
#include "recorder_core/pipeline/startup_recovery.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/transcribe/deepscript/deepscript_client.hpp"
#include "support/integration/fake_deepscript.hpp"
#include "support/speech_track.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace recorder_core::pipeline {
namespace {

using namespace std::chrono_literals;
using store::CallId;
using store::CallStatus;
using testing::ElementsAre;
using testing::IsEmpty;
using Steady = std::chrono::steady_clock;

// Runs `body` in a forked child that never returns into the test.
template <typename F>
pid_t fork_child(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a child waiting to be killed never outlives a test that gave up
        body();
        _exit(0);
    }
    return pid;
}

void kill_and_reap(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended before it was killed";
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto give_up = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The child's recording: a call row in "recording" and two track files written in real time (a tone on the
// mic, another on the output). Once it has written `length` of both it stops writing, says how many samples
// it wrote (the file "written", renamed into place) and waits to be killed.
[[noreturn]] void record_until_killed(const std::filesystem::path& db_path,
                                      const date_time::DateTime& started, const std::filesystem::path& dir,
                                      std::chrono::milliseconds length) {
    auto store = store::open_store(db_path).value();
    auto id = store.insert_call("teams.exe", started, dir / "1-mic.wav", dir / "1-out.wav").value();
    auto mic = audio::create_track_wav(dir / "1-mic.wav").value();
    auto out = audio::create_track_wav(dir / "1-out.wav").value();
    std::ofstream(dir / "recording") << id;
    const auto begun = Steady::now();
    const auto total = static_cast<std::uint64_t>(length.count()) * audio::track_sample_rate / 1000;
    std::uint64_t written = 0;
    std::vector<float> mic_block, out_block;
    while (written < total) {
        const auto due = std::min(
            total, static_cast<std::uint64_t>(std::chrono::duration<double>(Steady::now() - begun).count() *
                                              audio::track_sample_rate));
        mic_block.clear();
        out_block.clear();
        for (; written < due; ++written) {
            const double t = static_cast<double>(written) / audio::track_sample_rate;
            mic_block.push_back(static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t)));
            out_block.push_back(static_cast<float>(0.3 * std::sin(2 * M_PI * 660 * t)));
        }
        (void)mic.append(mic_block);
        (void)out.append(out_block);
        std::this_thread::sleep_for(10ms);
    }
    std::ofstream(dir / "written.tmp") << written;
    std::filesystem::rename(dir / "written.tmp", dir / "written");
    for (;;) {
        pause();
    }
}

TEST(RecoveryAfterKill, ARecordingCutOffBecomesAnInterruptedCallWithItsRealLength) {
    testing_support::TempDir dir;
    const auto db_path = dir / "calls.sqlite";
    // Two seconds before the change to summer time: the recording reaches past it.
    const auto started = date_time::parse_rfc3339("2026-03-29T01:59:58.250+01:00").value();
    store::open_store(db_path).value();

    const pid_t child = fork_child([&] { record_until_killed(db_path, started, dir.path(), 3200ms); });
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir / "written"); }, 120s));
    kill_and_reap(child);
    std::uint64_t written = 0;
    std::ifstream(dir / "written") >> written;
    const double recorded = static_cast<double>(written) / audio::track_sample_rate;
    ASSERT_GE(recorded, 3.2);

    auto store = store::open_store(db_path).value();
    auto report = startup_recovery(store);

    ASSERT_TRUE(report.has_value()) << report.error().debug();
    EXPECT_EQ(report->debug(), "RecoveryReport { interrupted: [1], failed: [] }");
    auto call = store.call_by_id(1).value().value();
    EXPECT_EQ(call.status, CallStatus::AwaitingDecision);
    EXPECT_TRUE(call.interrupted);
    std::vector<double> lengths;
    for (const auto& path : {call.mic_path, call.out_path}) {
        auto track = audio::WavReader::open(path);
        ASSERT_TRUE(track.has_value()) << path << ": " << track.error().text;
        EXPECT_EQ(track->layout(), (audio::WavLayout{1, 16000, 16, audio::SampleFormat::Int}));
        EXPECT_EQ(track->read_all().value().size(), track->len());
        EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * track->len());
        lengths.push_back(static_cast<double>(track->len()) / 16000);
        // The track's writer holds back less than a second of what it was given.
        EXPECT_LE(lengths.back(), recorded) << path;
        EXPECT_GE(lengths.back(), recorded - 1.0) << path;
    }
    const auto shorter = std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::llround(std::min(lengths[0], lengths[1]) * 1e9)));
    ASSERT_TRUE(call.ended_at.has_value());
    EXPECT_EQ(call.ended_at->instant, started.instant + shorter);
    EXPECT_EQ(call.ended_at->offset, 2h) << "the end lies in summer time";
    EXPECT_EQ(call.started_at.offset, 1h);
}

// A run killed while it waits for its remote jobs: the call becomes "failed" with the text asking to try
// again, and the clean-up at start deletes the jobs the run had recorded.
TEST(RecoveryAfterKill, AProcessingRunCutOffFailsAndItsJobsAreDeletedAtTheNextStart) {
    testing_support::TempDir dir;
    testing_support::FakeDeepScript service;
    const auto db_path = dir / "calls.sqlite";
    testing_support::write_speech_track(dir / "1-mic.wav", "Hallo, hier spricht der Anrufer.");
    testing_support::write_speech_track(dir / "1-out.wav", "Guten Tag, hier ist die Gegenseite.");
    {
        auto store = store::open_store(db_path).value();
        auto id = store.insert_call("teams.exe", date_time::now_local(), dir / "1-mic.wav", dir / "1-out.wav")
                      .value();
        store.complete_recording(id, date_time::now_local(), false).value();
        store.set_status(id, CallStatus::Processing, std::nullopt).value();
    }
    service.jobs({{"1-mic.flac", {{"id", "mic-job"}, {"statuses", {"queued"}}}},
                  {"1-out.flac", {{"id", "out-job"}, {"statuses", {"queued"}}}}});
    auto client = [&] {
        return transcribe::deepscript::DeepScriptClient(
            http::build_http_clients({.total = 20s, .connect = 20s}), service.api_key(), service.base_url(),
            runtime::monotonic_clock());
    };

    const pid_t child = fork_child([&] {
        auto store = store::open_store(db_path).value();
        auto transcriber = client();
        runtime::Executor executor;
        (void)process_call(executor, store, transcriber,
                           {.language = "de", .model = "premium", .vocabulary = {}}, dir / "upload", 1);
    });
    // The run polls only after it has recorded both jobs.
    const bool waiting = wait_until(
        [&] {
            auto lines = service.request_lines();
            auto polled = [&](const std::string& job) {
                return std::find(lines.begin(), lines.end(), "GET /v1/transcriptions/" + job + "/status") !=
                       lines.end();
            };
            return polled("mic-job") && polled("out-job");
        },
        120s);
    kill_and_reap(child);
    ASSERT_TRUE(waiting) << "the run never reached its waits";

    auto store = store::open_store(db_path).value();
    auto report = startup_recovery(store);
    ASSERT_TRUE(report.has_value()) << report.error().debug();
    EXPECT_EQ(report->debug(), "RecoveryReport { interrupted: [], failed: [1] }");
    auto call = store.call_by_id(1).value().value();
    EXPECT_EQ(call.status, CallStatus::Failed);
    EXPECT_EQ(call.error, "Verarbeitung unterbrochen – bitte erneut versuchen");
    EXPECT_THAT(service.held_jobs(), testing::UnorderedElementsAre("mic-job", "out-job"));

    auto transcriber = client();
    const auto calls_with_jobs = store.calls_with_remote_jobs().value();
    for (CallId id : calls_with_jobs) {
        delete_remote_jobs(store, transcriber, id, {});
    }

    EXPECT_THAT(service.held_jobs(), IsEmpty());
    EXPECT_THAT(store.calls_with_remote_jobs().value(), IsEmpty());
}

}  // namespace
}  // namespace recorder_core::pipeline
