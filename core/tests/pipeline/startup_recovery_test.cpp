// Start-up recovery over a real store file and real track files left behind with lagging headers.
#include "recorder_core/pipeline/startup_recovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recorder_core/audio/track_writer.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/store/store_recovery.hpp"
#include "support/store_fixture.hpp"
#include "support/wav_files.hpp"

using namespace recorder_core;
using namespace std::chrono_literals;
using date_time::DateTime;
using store::CallId;
using store::CallStatus;
using testing::ElementsAre;

namespace {

// Parses a test timestamp; value() throws on text that does not parse, failing the test.
DateTime at(std::string_view text) {
    return date_time::parse_rfc3339(text).value();
}

class StartupRecovery : public testing::Test {
  protected:
    testing_support::StoreFile file;
    testing_support::TempDir dir;
    logging::CaptureSink log;

    store::Store& store() { return file.store(); }

    // A track file of `samples` samples whose header still claims none, as a killed recording leaves it.
    std::filesystem::path cut_off_track(const std::string& name, std::size_t samples) {
        auto path = dir / name;
        testing_support::write_wav(path, {}, std::vector<std::int32_t>(samples, 1000));
        auto bytes = testing_support::read_bytes(path);
        // The samples were written with a correct header first; overwriting just the header bytes
        // with the one for zero samples leaves the sample data in place.
        const auto header = audio::track_wav_header(0);
        std::copy(header.begin(), header.end(), bytes.begin());
        testing_support::write_bytes(path, bytes);
        return path;
    }

    CallId recording_call(std::string_view started, std::size_t mic_samples, std::size_t out_samples) {
        // Inserted with placeholder paths because the track names carry the id; a fresh call is in
        // Recording, as the store-failure test confirms.
        auto id = store().insert_call("teams.exe", at(started), dir / "none", dir / "none").value();
        // Zero samples stands for a track that was never written: the path points at no file.
        auto mic =
            mic_samples ? cut_off_track(fmt::format("{}-mic.wav", id), mic_samples) : dir / "missing-mic.wav";
        auto out =
            out_samples ? cut_off_track(fmt::format("{}-out.wav", id), out_samples) : dir / "missing-out.wav";
        store().set_paths(id, mic, out).value();
        return id;
    }

    store::CallRecord call(CallId id) { return store().call_by_id(id).value().value(); }
    std::string ended_text(CallId id) {
        // Reads the stored text rather than a parsed time, so the tests see the offset that was
        // written.
        return file.raw().text(fmt::format("SELECT ended_at FROM calls WHERE id = {}", id));
    }
};

}  // namespace

TEST_F(StartupRecovery, NothingInterruptedChangesNothing) {
    auto id = store().insert_call("teams.exe", at("2026-05-04T10:00:00+02:00"), "m.wav", "o.wav").value();
    store().complete_recording(id, at("2026-05-04T10:30:00+02:00"), false).value();
    // Snapshot of every row, so the check below also catches changes to columns the report says
    // nothing about.
    const auto before = file.raw().rows("SELECT * FROM calls");

    auto report = pipeline::startup_recovery(store());

    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, pipeline::RecoveryReport{});
    EXPECT_EQ(file.raw().rows("SELECT * FROM calls"), before);
}

TEST_F(StartupRecovery, RecordingCallsEndWithTheirShorterTrackAndProcessingCallsFail) {
    // At 16,000 samples a second the shorter track lasts 12.0 s, so recovery ends the call at
    // 10:00:12.
    const CallId uneven = recording_call("2026-05-04T10:00:00+02:00", 200'000, 192'000);  // 12.5 s and 12.0 s
    const CallId no_out = recording_call("2026-05-04T11:00:00+02:00", 16'000, 0);
    const CallId had_end = recording_call("2026-05-04T12:00:00+02:00", 48'000, 48'000);
    // An end already stored is replaced: 48,000 samples make 3 s, so 12:00:03 takes the place of
    // 13:00.
    file.raw().exec(
        fmt::format("UPDATE calls SET ended_at = '2026-05-04T13:00:00+02:00' WHERE id = {}", had_end));
    // Across the change to summer time: 3 s after 01:59:58 CET is 03:00:01 CEST.
    const CallId over_dst = recording_call("2026-03-29T01:59:58+01:00", 48'000, 48'000);
    const CallId processing =
        store().insert_call("zoom.exe", at("2026-05-03T09:00:00+02:00"), "m", "o").value();
    store().complete_recording(processing, at("2026-05-03T09:10:00+02:00"), false).value();
    store().set_status(processing, CallStatus::Processing, std::nullopt).value();
    // Done calls are left alone.
    const CallId done = store().insert_call("zoom.exe", at("2026-05-02T09:00:00+02:00"), "m", "o").value();
    store().set_status(done, CallStatus::Done, std::nullopt).value();
    // Recovery goes by ascending id, not by the order of insertion.
    file.raw().exec(fmt::format("UPDATE calls SET id = 90 WHERE id = {}", uneven));

    auto report = pipeline::startup_recovery(store());

    ASSERT_TRUE(report.has_value()) << report.error().debug();
    EXPECT_EQ(report->interrupted, (std::vector<CallId>{no_out, had_end, over_dst, 90}));
    EXPECT_EQ(report->failed, (std::vector<CallId>{processing}));
    auto recovered = call(90);
    EXPECT_EQ(recovered.status, CallStatus::AwaitingDecision);
    EXPECT_TRUE(recovered.interrupted);
    EXPECT_EQ(ended_text(90), "2026-05-04T10:00:12+02:00");
    // Byte 40 holds the WAV data size: 200,000 and 192,000 samples of two bytes make 400,000 and
    // 384,000, so both headers now match their data.
    EXPECT_EQ(testing_support::u32_at(testing_support::read_bytes(recovered.mic_path), 40), 400'000u);
    EXPECT_EQ(testing_support::u32_at(testing_support::read_bytes(recovered.out_path), 40), 384'000u);
    // The missing out track counts as zero length, so the call ends at its start; the failed
    // repair is only a warning and recovery goes on.
    EXPECT_EQ(ended_text(no_out), "2026-05-04T11:00:00+02:00");
    EXPECT_THAT(log.messages("recorder_core::pipeline", spdlog::level::warn),
                ElementsAre(testing::StartsWith(
                    fmt::format("call {}: could not repair {}", no_out, call(no_out).out_path.string()))));
    EXPECT_EQ(ended_text(had_end), "2026-05-04T12:00:03+02:00");
    // The end carries the summer-time offset +02:00, not the +01:00 the start was given with.
    EXPECT_EQ(ended_text(over_dst), "2026-03-29T03:00:01+02:00");

    auto failed = call(processing);
    EXPECT_EQ(failed.status, CallStatus::Failed);
    // The failed call keeps the end set when recording completed and is not flagged as
    // interrupted.
    EXPECT_EQ(failed.error, "Verarbeitung unterbrochen – bitte erneut versuchen");
    EXPECT_EQ(failed.ended_at, at("2026-05-03T09:10:00+02:00"));
    EXPECT_FALSE(failed.interrupted);
    EXPECT_EQ(call(done).status, CallStatus::Done);
}

TEST_F(StartupRecovery, AStoreFailureChangesNothing) {
    const CallId first = recording_call("2026-05-04T10:00:00+02:00", 16'000, 16'000);
    const CallId second = recording_call("2026-05-04T11:00:00+02:00", 16'000, 16'000);
    // Only updates to the second call are refused; the first is handled before it, since recovery
    // goes by ascending id.
    file.raw().exec(
        fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON calls WHEN OLD.id = {} "
                    "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;",
                    second));

    auto report = pipeline::startup_recovery(store());

    // The whole run fails with a Store error whose display text is the trigger's message.
    ASSERT_FALSE(report.has_value());
    EXPECT_TRUE(std::holds_alternative<pipeline::PipelineError::Store>(report.error().kind));
    EXPECT_EQ(report.error().display(), "disk I/O error");
    // The first call is still Recording with no end, so its change was not kept once the second
    // failed.
    EXPECT_EQ(call(first).status, CallStatus::Recording);
    EXPECT_EQ(call(first).ended_at, std::nullopt);
}
