// The transcription pipeline end to end: real track files with speech, a real SQLite store, the real FLAC
// conversion on the executor's blocking pool and the DeepScript client against the local stand-in
// (test_servers/deepscript_stand_in.py); the client's polling pauses pass in virtual time unless a test needs
// real ones.
#include "recorder_core/pipeline/pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "recorder_core/audio/flac/flac_conversion.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/transcribe/deepscript/deepscript_client.hpp"
#include "support/capture_sink.hpp"
#include "support/integration/fake_deepscript.hpp"
#include "support/no_new_threads.hpp"
#include "support/sha256.hpp"
#include "support/speech_track.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"
#include "support/whole_file.hpp"

namespace recorder_core::pipeline {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using store::CallId;
using store::CallStatus;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using transcribe::TranscribeOptions;
using transcribe::deepscript::DeepScriptClient;
using transcript::SpeakerKey;

// Log target of the pipeline's messages; `lines()` filters the captured records by it, so lines
// from the client or store never enter the checks.
constexpr std::string_view target = "recorder_core::pipeline";

// Hashes a whole file as lowercase-free hex text so it can be compared with the `sha256` the fake
// service reports for each uploaded file part.
std::string sha256_of(const std::filesystem::path& path) {
    return testing_support::sha256_hex(testing_support::read_file(path));
}

// Builds one entry of a job's `words` list as the fake service returns it; without a speaker the
// key is left out entirely, which is how the mic track's words arrive.
json word(std::string text, double start, double end, std::optional<std::string> speaker = std::nullopt) {
    json w = {{"word", std::move(text)}, {"start", start}, {"end", end}};
    if (speaker) {
        w["speaker"] = *speaker;
    }
    return w;
}

// Each test gets its own fake service, store file, temp directory, executor and log capture; only
// the two speech tracks are shared by the whole suite.
class PipelineTest : public testing::Test {
  public:
    // Writes the speech tracks once per suite; `recorded_call` copies them, so no test ever
    // changes the originals.
    static void SetUpTestSuite() {
        speech_dir = new testing_support::TempDir();
        testing_support::write_speech_track(*speech_dir / "mic.wav", "Hallo, hier spricht der Anrufer.");
        testing_support::write_speech_track(*speech_dir / "out.wav", "Guten Tag, hier ist die Gegenseite.");
    }
    // Frees the shared directory and resets the pointer, so a later `SetUpTestSuite` starts from
    // null again.
    static void TearDownTestSuite() {
        delete speech_dir;
        speech_dir = nullptr;
    }
    static inline testing_support::TempDir* speech_dir = nullptr;

    testing_support::FakeDeepScript service;
    testing_support::StoreFile db;
    testing_support::TempDir dir;
    // Not created by the fixture; the first test checks that the run itself creates it with
    // owner-only permissions and leaves it in place once the files are gone.
    std::filesystem::path upload_folder = dir / "cache" / "upload";
    runtime::Executor executor;
    std::shared_ptr<http::DefaultHttpClient> http = http::build_http_clients({.total = 20s, .connect = 20s});
    // Default clock for every client built here, so the client's polling pauses cost no real time;
    // tests that need real pauses pass `runtime::monotonic_clock()` instead.
    std::shared_ptr<testing_support::VirtualClock> virtual_clock =
        std::make_shared<testing_support::VirtualClock>();
    // Holds every record logged during the test; tests that run several cases call `clear()`
    // first, so each check sees only its own run's lines.
    testing_support::CaptureSink log;
    // The vocabulary travels as a JSON array text in its own upload part, checked below as
    // `["Quillmoor"]`.
    TranscribeOptions options{.language = "de", .model = "premium", .vocabulary = {"Quillmoor"}};

    // "test-key" is the key the fake service accepts; the failure cases pass "" and "wrong-key" to
    // reach the missing-key and refused-key errors.
    std::unique_ptr<DeepScriptClient> client(std::string key = "test-key",
                                             std::shared_ptr<runtime::Clock> clock = nullptr) {
        return std::make_unique<DeepScriptClient>(http, std::move(key), service.base_url(),
                                                  clock ? clock : virtual_clock);
    }

    // A finished call whose two track files hold speech, as the recording leaves it.
    CallId recorded_call() {
        // Both calls in a test reuse these two paths: each case gets a new call row, but the files
        // are shared.
        auto mic = dir / "recordings" / "mic.wav";
        auto out = dir / "recordings" / "out.wav";
        std::filesystem::create_directories(mic.parent_path());
        // Overwriting is needed because looped cases call this again with the same paths, and one
        // case deletes the mic file, which the next case must get back.
        std::filesystem::copy_file(*speech_dir / "mic.wav", mic,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(*speech_dir / "out.wav", out,
                                   std::filesystem::copy_options::overwrite_existing);
        // A new row per call, so ids climb within a test; the upload names `<id>-mic.flac` and
        // `<id>-out.flac` keep the cases apart at the service.
        auto id = db.store().insert_call("teams.exe", date_time::now_local(), mic, out);
        EXPECT_TRUE(id.has_value());
        EXPECT_TRUE(db.store().complete_recording(*id, date_time::now_local(), false).has_value());
        return *id;
    }

    // Runs without a stop token; only the dropped-task test passes one, by calling `process_call`
    // itself.
    std::expected<void, PipelineError> run(transcribe::Transcriber& transcriber, CallId id) {
        return process_call(executor, db.store(), transcriber, options, upload_folder, id);
    }

    // The outer `value()` unwraps the store result, the inner one the optional row; either throws
    // if the read fails or the call is absent.
    store::CallRecord call(CallId id) { return db.store().call_by_id(id).value().value(); }
    // Rows still recorded for the call; zero after a run means each recorded job was deleted and
    // its row removed.
    std::int64_t recorded_jobs(CallId id) {
        return db.raw().integer(fmt::format("SELECT COUNT(*) FROM remote_jobs WHERE call_id = {}", id));
    }
    // A missing upload folder yields an empty list, so a run that never got as far as creating it
    // counts as having left no files.
    std::vector<std::string> files_left() {
        std::vector<std::string> names;
        if (std::filesystem::exists(upload_folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(upload_folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }
    std::vector<std::string> lines(spdlog::level::level_enum level) { return log.messages(target, level); }
    // Counts exact matches of a request line such as "GET /v1/transcriptions/mic-job/status".
    std::size_t count_requests(const std::string& line) {
        auto all = service.request_lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
};

TEST_F(PipelineTest, TranscribesBothTracksAndCleansUpEverywhere) {
    CallId id = recorded_call();
    // Jobs are keyed by upload file name; `statuses` lists what successive polls see, so the mic
    // job is polled three times and the out job twice, as checked below.
    service.jobs(
        {{fmt::format("{}-mic.flac", id),
          {{"id", "mic-job"},
           {"statuses", {"queued", "processing", "completed"}},
           {"words", {word("Hallo,", 0.2, 0.6), word("hier", 0.7, 0.9), word("Anrufer.", 1.0, 1.6)}}}},
         {fmt::format("{}-out.flac", id),
          {{"id", "out-job"},
           {"statuses", {"processing", "completed"}},
           {"words",
            {word("Guten", 2.0, 2.3, "A"), word("Tag.", 2.35, 2.6, "A"), word("Moin.", 5.0, 5.3, "B")}}}}});
    auto transcriber = client();

    auto result = run(*transcriber, id);

    ASSERT_TRUE(result.has_value()) << result.error().debug();
    auto done = call(id);
    EXPECT_EQ(done.status, CallStatus::Done);
    EXPECT_EQ(done.error, std::nullopt);
    EXPECT_TRUE(done.transcribed_at.has_value());
    // Mic words without speakers merge into one "me" segment spanning 0.2 to 1.6; out words are
    // grouped by speaker, "A" becoming remote 1 and "B" remote 2, ordered by start time.
    EXPECT_THAT(db.store().load_segments(id).value(),
                ElementsAre(transcript::Segment{"Hallo, hier Anrufer.", SpeakerKey::me(), 0.2, 1.6},
                            transcript::Segment{"Guten Tag.", SpeakerKey::remote(1), 2.0, 2.6},
                            transcript::Segment{"Moin.", SpeakerKey::remote(2), 5.0, 5.3}));

    // Each track went up as the FLAC of its own WAV, the mic as the single speaker.
    audio::flac::convert_wav_to_flac(call(id).mic_path, dir / "mic.flac").value();
    audio::flac::convert_wav_to_flac(call(id).out_path, dir / "out.flac").value();
    std::map<std::string, json> uploads;
    // Collects each multipart upload's parts under the file name given in its first part.
    for (const auto& request : service.requests()) {
        if (request["method"] == "POST") {
            uploads[request["parts"][0]["filename"]] = request["parts"];
        }
    }
    ASSERT_EQ(uploads.size(), 2u);
    const auto& mic_parts = uploads[fmt::format("{}-mic.flac", id)];
    const auto& out_parts = uploads[fmt::format("{}-out.flac", id)];
    EXPECT_EQ(mic_parts[0]["sha256"], sha256_of(dir / "mic.flac"));
    EXPECT_EQ(out_parts[0]["sha256"], sha256_of(dir / "out.flac"));
    // The mic upload carries a speaker count as its fourth part; the out upload's fourth part is
    // the vocabulary instead.
    EXPECT_EQ(mic_parts[3]["name"], "num_speakers");
    EXPECT_EQ(out_parts.size(), 4u);  // file, model, language, vocabulary: no speaker count
    EXPECT_EQ(out_parts[3]["value"], R"(["Quillmoor"])");

    // Request counts follow the `statuses` lists: three polls for "queued, processing, completed",
    // two for "processing, completed".
    EXPECT_EQ(count_requests("GET /v1/transcriptions/mic-job/status"), 3u);
    EXPECT_EQ(count_requests("GET /v1/transcriptions/out-job/status"), 2u);
    EXPECT_EQ(count_requests("DELETE /v1/transcriptions/mic-job"), 1u);
    EXPECT_EQ(count_requests("DELETE /v1/transcriptions/out-job"), 1u);
    EXPECT_THAT(service.held_jobs(), IsEmpty());
    EXPECT_EQ(recorded_jobs(id), 0);
    EXPECT_THAT(files_left(), IsEmpty());
    EXPECT_TRUE(std::filesystem::is_directory(upload_folder));
    EXPECT_EQ(std::filesystem::status(upload_folder).permissions(), std::filesystem::perms::owner_all)
        << "the upload copies of a call are private to its user";
    // Exact order of the run's info lines; the dropped-task test relies on the first two of them
    // to know the run is waiting.
    EXPECT_THAT(
        lines(spdlog::level::info),
        ElementsAre(fmt::format("call {}: uploading both tracks", id),
                    fmt::format("call {}: waiting for remote jobs mic-job and out-job", id),
                    fmt::format("call {}: transcribed, 3 segments", id), fmt::format("call {}: done", id)));
}

TEST_F(PipelineTest, SilenceOnBothTracksStillEndsDone) {
    CallId id = recorded_call();
    // An empty word list and a job failed with NO_SPOKEN_AUDIO both mean silence, so neither fails
    // the run.
    service.jobs(
        {{fmt::format("{}-mic.flac", id), {{"statuses", {"completed"}}, {"words", json::array()}}},
         {fmt::format("{}-out.flac", id), {{"statuses", {"failed"}}, {"errorMessage", "NO_SPOKEN_AUDIO"}}}});
    auto transcriber = client();

    ASSERT_TRUE(run(*transcriber, id).has_value());

    EXPECT_EQ(call(id).status, CallStatus::Done);
    EXPECT_THAT(db.store().load_segments(id).value(), IsEmpty());
    EXPECT_THAT(lines(spdlog::level::info),
                testing::Contains(fmt::format("call {}: transcribed, 0 segments", id)));
}

// A call with a transcript is never uploaded again: jobs an earlier run left recorded are deleted and the
// call becomes "done".
TEST_F(PipelineTest, AlreadyTranscribedCallsOnlyCleanUp) {
    // Two ways a call counts as transcribed: a stored transcription time, or stored segments
    // without one.
    struct Case {
        const char* name;
        std::function<void(store::Store&, CallId)> transcript;
    };
    const Case cases[] = {
        {"transcription time stored",
         [](store::Store& s, CallId id) { s.set_transcribed_at(id, date_time::now_local()).value(); }},
        {"segments without a transcription time",
         [](store::Store& s, CallId id) {
             transcript::Segment segment{"Hallo", SpeakerKey::me(), 0.0, 1.0};
             s.replace_segments(id, std::span(&segment, 1)).value();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallId id = recorded_call();
        c.transcript(db.store(), id);
        auto transcriber = client();
        // Submits directly to create a job as an earlier run would have left it, then records it
        // for the call.
        auto left_over = transcriber->submit(call(id).mic_path, options, {}).value();
        db.store().add_remote_job(id, "mic", left_over).value();
        // Only requests after this point belong to the run under test.
        const auto requests_before = service.request_lines().size();
        log.clear();

        ASSERT_TRUE(run(*transcriber, id).has_value());

        EXPECT_EQ(call(id).status, CallStatus::Done);
        auto requests = service.request_lines();
        // The single new request is the deletion: no upload and no poll happen for a transcribed
        // call.
        EXPECT_THAT(std::vector(requests.begin() + requests_before, requests.end()),
                    ElementsAre("DELETE /v1/transcriptions/" + left_over));
        EXPECT_EQ(recorded_jobs(id), 0);
        // Checks all records, not just the pipeline target: the run logs nothing but "done".
        EXPECT_THAT(log.records(),
                    ElementsAre(testing_support::LogRecord{spdlog::level::info, std::string(target),
                                                           fmt::format("call {}: done", id)}));
    }
}

TEST_F(PipelineTest, UnknownCallFailsWithoutWritingAnything) {
    auto transcriber = client();
    // Id 999 was never inserted into this fresh store.
    auto result = run(*transcriber, 999);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), PipelineError(PipelineError::CallNotFound{999}));
    EXPECT_EQ(result.error().user_message(), "Gespräch nicht gefunden");
    // No call row appears, so the run wrote nothing for the unknown id.
    EXPECT_EQ(db.raw().integer("SELECT COUNT(*) FROM calls"), 0);
    EXPECT_THAT(lines(spdlog::level::warn), ElementsAre("call 999: processing failed: call 999 not found"));
    // The client never contacts the service when the call cannot be read.
    EXPECT_THAT(service.request_lines(), IsEmpty());
}

// Every way a run can fail ends with the call "failed" under the German text, the FLAC files gone and the
// remote jobs of successful uploads deleted at the service.
TEST_F(PipelineTest, FailuresMarkTheCallAndCleanUp) {
    struct Case {
        const char* name;
        std::function<void(PipelineTest&, CallId)> arrange;
        std::string key;
        // Evaluated after `arrange`, before the run.
        std::function<std::string(PipelineTest&, CallId)> expected_text;
        // Equals the DELETE requests expected: for example, 1 when the mic upload is refused with
        // 402 but the out upload is accepted.
        std::size_t uploads;  // successful ones, each deleted afterwards
    };
    // Turns a fixed text into an `expected_text` function for cases whose text does not depend on
    // the call.
    auto text = [](std::string t) { return [t](PipelineTest&, CallId) { return t; }; };
    auto mic = [](CallId id) { return fmt::format("{}-mic.flac", id); };
    auto out = [](CallId id) { return fmt::format("{}-out.flac", id); };
    const Case cases[] = {
        {"no DeepScript key", [](PipelineTest&, CallId) {}, "",
         text("API-Schlüssel für DeepScript fehlt – bitte in den Einstellungen eintragen."), 0},
        {"key refused", [](PipelineTest&, CallId) {}, "wrong-key",
         text("DeepScript hat den API-Schlüssel abgelehnt."), 0},
        {"mic upload without balance, out upload accepted",
         [&](PipelineTest& t, CallId id) {
             // Only the mic file's upload gets 402; the out upload succeeds and its job must be
             // deleted.
             t.service.faults({{{"route", "submit"}, {"status", 402}, {"file", mic(id)}}});
         },
         "test-key", text("DeepScript-Guthaben aufgebraucht."), 1},
        {"out upload rejected",
         [&](PipelineTest& t, CallId id) {
             t.service.faults({{{"route", "submit"},
                                {"status", 422},
                                {"file", out(id)},
                                {"json",
                                 {{"type", "https://deepscript.invalid/problems/unsupported-format"},
                                  {"title", "Unprocessable Entity"},
                                  {"detail", "not audio"}}}}});
         },
         "test-key", text("DeepScript hat die Datei abgelehnt (unsupported-format)."), 1},
        {"both uploads rate limited",
         [](PipelineTest& t, CallId) {
             // `times` 2 makes both uploads fail with 429, so no job exists to delete.
             t.service.faults({{{"route", "submit"}, {"status", 429}, {"times", 2}}});
         },
         "test-key", text("Keine Verbindung zu DeepScript: Rate limit"), 0},
        {"out job failed at the service",
         [&](PipelineTest& t, CallId id) {
             // Both uploads succeed before the out job fails, so both jobs are deleted.
             t.service.jobs(
                 {{out(id), {{"statuses", {"queued", "failed"}}, {"errorMessage", "AUDIO_CORRUPT"}}}});
         },
         "test-key", text("Transkription fehlgeschlagen: AUDIO_CORRUPT"), 2},
        {"mic job never ends",
         [&](PipelineTest& t, CallId id) {
             // The mic job stays queued, so the wait runs out; under the virtual clock this costs
             // no real time.
             t.service.jobs({{mic(id), {{"statuses", {"queued"}}}}});
         },
         "test-key", text("Transkription dauert zu lange – bitte erneut versuchen."), 2},
        {"mic track file missing",
         [](PipelineTest& t, CallId id) { std::filesystem::remove(t.call(id).mic_path); }, "test-key",
         [](PipelineTest& t, CallId id) {
             // The expected text names the call's own mic path, so it can only be built once the
             // call exists.
             return fmt::format("Audiodatei nicht lesbar: {} (No such file or directory)",
                                t.call(id).mic_path.string());
         },
         0},
        {"status processing cannot be written",
         [](PipelineTest& t, CallId) {
             // Aborts the switch to "processing", which comes before any upload: zero deletions.
             t.db.raw().exec(
                 "CREATE TRIGGER refuse BEFORE UPDATE OF status ON calls WHEN NEW.status = 'processing' "
                 "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
         },
         "test-key", text("Interner Fehler: database or disk is full"), 0},
        {"segments cannot be stored",
         [](PipelineTest& t, CallId) {
             // Fails only once both jobs have finished, when the segments are stored, so both jobs
             // are deleted.
             t.db.raw().exec(
                 "CREATE TRIGGER refuse BEFORE INSERT ON segments BEGIN SELECT RAISE(ABORT, 'disk I/O "
                 "error'); END;");
         },
         "test-key", text("Interner Fehler: disk I/O error"), 2},
        {"call row unreadable",
         [](PipelineTest& t, CallId id) {
             // Makes the stored start time unreadable; the expected text is taken from the store's
             // own error for that row.
             t.db.raw().exec(fmt::format("UPDATE calls SET started_at = 'gestern' WHERE id = {}", id));
         },
         "test-key",
         [](PipelineTest& t, CallId id) {
             return "Interner Fehler: " + t.db.store().call_by_id(id).error().display();
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallId id = recorded_call();
        c.arrange(*this, id);
        // Built after `arrange` because two cases read the arranged call or its path.
        const auto expected = c.expected_text(*this, id);
        auto transcriber = client(c.key);
        log.clear();
        const auto requests_before = service.request_lines().size();

        auto result = run(*transcriber, id);

        ASSERT_FALSE(result.has_value());
        // Read through raw SQL because `call()` cannot read the row the last case breaks.
        auto row = db.raw().table(fmt::format("SELECT status, error FROM calls WHERE id = {}", id));
        EXPECT_EQ(row[0][0], "failed");
        EXPECT_EQ(row[0][1], expected);
        // The returned error and the stored text must agree.
        EXPECT_EQ(result.error().user_message(), row[0][1]);
        EXPECT_THAT(lines(spdlog::level::warn),
                    ElementsAre(fmt::format("call {}: processing failed: {}", id, result.error().display())));
        auto requests = service.request_lines();
        std::vector<std::string> new_requests(requests.begin() + requests_before, requests.end());
        // One DELETE per successful upload, as set in `uploads`.
        EXPECT_EQ(std::count_if(new_requests.begin(), new_requests.end(),
                                [](const std::string& r) { return r.starts_with("DELETE "); }),
                  c.uploads);
        EXPECT_THAT(service.held_jobs(), IsEmpty());
        EXPECT_EQ(recorded_jobs(id), 0);
        EXPECT_THAT(files_left(), IsEmpty());
        // The cases share one store, so a trigger would otherwise refuse writes in later cases;
        // most cases create none, hence IF EXISTS.
        db.raw().exec("DROP TRIGGER IF EXISTS refuse");
    }
}

// With the real five-second pause between polls: the out job fails at its first poll, which ends the mic
// wait in its pause instead of letting it poll again. The out wait may fail before the mic wait has begun,
// which then never polls at all.
TEST_F(PipelineTest, FirstFailedWaitStopsTheOther) {
    CallId id = recorded_call();
    service.jobs({{fmt::format("{}-mic.flac", id), {{"id", "mic-job"}, {"statuses", {"queued"}}}},
                  {fmt::format("{}-out.flac", id),
                   {{"id", "out-job"}, {"statuses", {"failed"}}, {"errorMessage", "AUDIO_CORRUPT"}}}});
    auto transcriber = client("test-key", runtime::monotonic_clock());

    auto result = run(*transcriber, id);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().user_message(), "Transkription fehlgeschlagen: AUDIO_CORRUPT");
    EXPECT_LE(count_requests("GET /v1/transcriptions/mic-job/status"), 1u);
    // The mic job, though still queued, is deleted too.
    EXPECT_THAT(service.held_jobs(), IsEmpty());
    EXPECT_EQ(call(id).status, CallStatus::Failed);
}

// With new threads refused (the system's limit of threads reached) and no pool thread yet, every half that
// would run beside the other runs after it on the run's own thread: the call is still transcribed. The run
// happens in a child process, which prints what became of the call.
TEST_F(PipelineTest, WithoutNewThreadsTheRunDoesEverythingOnItsOwnThread) {
    CallId id = recorded_call();
    service.jobs(
        {{fmt::format("{}-mic.flac", id), {{"id", "mic-job"}, {"words", {word("Hallo.", 0.2, 0.6)}}}},
         {fmt::format("{}-out.flac", id),
          {{"id", "out-job"}, {"words", {word("Guten", 2.0, 2.3, "A"), word("Tag.", 2.35, 2.6, "A")}}}}});
    auto transcriber = client();
    auto run_without_threads = [&] {
        // Installed inside the death-test child only; exit code 2 tells a filter that could not be
        // installed apart from a run that went wrong.
        if (!testing_support::refuse_new_threads()) {
            std::fprintf(stderr, "the thread filter could not be installed\n");
            _exit(2);
        }
        auto result = run(*transcriber, id);
        // Printed to stderr because `EXPECT_EXIT` matches its pattern against the child's stderr.
        std::fprintf(
            stderr, "result: %s, status %s, %zu segments\n", result ? "ok" : result.error().display().c_str(),
            std::string(store::to_text(call(id).status)).c_str(), db.store().load_segments(id)->size());
        // `_exit` skips destructors and exit handlers in the child, leaving the directory, store
        // and service to the parent's fixture.
        _exit(0);
    };
    // The child ran the whole call, including both uploads and deletions, without starting a
    // thread.
    EXPECT_EXIT(run_without_threads(), testing::ExitedWithCode(0), "result: ok, status done, 2 segments");

    // The service records the child's requests too, so the parent can check the deletions.
    EXPECT_EQ(count_requests("DELETE /v1/transcriptions/mic-job"), 1u);
    EXPECT_EQ(count_requests("DELETE /v1/transcriptions/out-job"), 1u);
    EXPECT_THAT(files_left(), IsEmpty());
}

TEST_F(PipelineTest, AJobThatCannotBeRecordedIsStillDeleted) {
    CallId id = recorded_call();
    service.jobs({{fmt::format("{}-mic.flac", id), {{"id", "mic-job"}}},
                  {fmt::format("{}-out.flac", id), {{"id", "out-job"}}}});
    // Only the mic job's row is refused; the out job's row is written normally.
    db.raw().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON remote_jobs WHEN NEW.track = 'mic' "
        "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");
    auto transcriber = client();

    ASSERT_TRUE(run(*transcriber, id).has_value());

    EXPECT_EQ(call(id).status, CallStatus::Done);
    EXPECT_THAT(lines(spdlog::level::err),
                ElementsAre(fmt::format(
                    "call {}: could not record remote job mic-job (mic): database is locked", id)));
    // The mic job is deleted although no row ever recorded it.
    EXPECT_EQ(count_requests("DELETE /v1/transcriptions/mic-job"), 1u);
    EXPECT_EQ(count_requests("DELETE /v1/transcriptions/out-job"), 1u);
    // Zero means the out job's row was removed after its deletion as well.
    EXPECT_EQ(recorded_jobs(id), 0);
}

// Dropping the processing task while it waits: the FLAC files go, nothing more is written, and the recorded
// jobs stay at the service and in the store for the clean-up at the next start.
TEST_F(PipelineTest, DroppedTaskLeavesNoFilesAndKeepsTheJobsRecorded) {
    CallId id = recorded_call();
    // Both jobs stay queued, so the run is still waiting when it is stopped.
    service.jobs({{fmt::format("{}-mic.flac", id), {{"statuses", {"queued"}}}},
                  {fmt::format("{}-out.flac", id), {{"statuses", {"queued"}}}}});
    // Real pauses keep the run inside its wait long enough to be stopped there.
    auto transcriber = client("test-key", runtime::monotonic_clock());
    auto task = executor.spawn([&](std::stop_token stop) {
        (void)process_call(executor, db.store(), *transcriber, options, upload_folder, id, stop);
    });
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    // Two info lines mean "uploading both tracks" and "waiting for remote jobs" have been logged;
    // 120 seconds caps the wait.
    while (lines(spdlog::level::info).size() < 2 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(lines(spdlog::level::info).size(), 2u) << "the run never reached its waits";
    // Both FLAC copies exist while the run waits.
    EXPECT_EQ(files_left().size(), 2u);

    task.request_stop();

    // `wait_for` is true only if the task ended within 60 seconds.
    ASSERT_TRUE(task.wait_for(60s));
    EXPECT_THAT(files_left(), IsEmpty());
    // A stopped run does not mark the call failed; it stays in "processing".
    EXPECT_EQ(call(id).status, CallStatus::Processing);
    // Both rows stay for the clean-up at the next start.
    EXPECT_EQ(recorded_jobs(id), 2);
    EXPECT_EQ(service.held_jobs().size(), 2u);
    // The jobs have no `id`, so they carry the names the service assigns, counted here as job-1
    // and job-2.
    EXPECT_EQ(
        count_requests("DELETE /v1/transcriptions/job-1") + count_requests("DELETE /v1/transcriptions/job-2"),
        0u);
    // A stop is not a failure, so nothing is logged as a warning.
    EXPECT_THAT(lines(spdlog::level::warn), IsEmpty());
}

}  // namespace
}  // namespace recorder_core::pipeline
