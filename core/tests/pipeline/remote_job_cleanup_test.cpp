// Deleting a call's remote jobs, against a real store and a scripted transcriber that records every deletion.
#include "recorder_core/pipeline/remote_job_cleanup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "recorder_core/base/logging.hpp"
#include "support/capture_sink.hpp"
#include "support/store_fixture.hpp"

using namespace recorder_core;
using store::CallId;
using testing::ElementsAre;
using testing::IsEmpty;
using transcribe::TranscribeOptions;
using transcribe::deepscript::DeepScriptError;
using transcript::Word;

namespace {

// Only deletions are scripted: ids in `refused` fail with the service's refusal of the key.
class DeletingTranscriber final : public transcribe::Transcriber {
  public:
    // Ids whose deletion the service refuses with an unauthorized error; every other id is deleted
    // without fault.
    std::vector<std::string> refused;
    std::vector<std::string> deleted;  // every deletion asked for, in order

    // Submitting and waiting play no part in cleanup, so both fail outright.
    std::expected<std::string, DeepScriptError> submit(const std::filesystem::path&, const TranscribeOptions&,
                                                       std::stop_token) override {
        return std::unexpected(DeepScriptError::failed("not scripted"));
    }
    std::expected<std::vector<Word>, DeepScriptError> wait(const std::string&, std::stop_token) override {
        return std::unexpected(DeepScriptError::failed("not scripted"));
    }
    // The id is recorded before the refusal check, so refused ids show up in `deleted` too, which
    // the failure tests rely on.
    std::expected<void, DeepScriptError> delete_job(const std::string& id, std::stop_token) override {
        deleted.push_back(id);
        if (std::find(refused.begin(), refused.end(), id) != refused.end()) {
            return std::unexpected(DeepScriptError::unauthorized());
        }
        return {};
    }
};

// Each test starts from a real store file holding one call, `id`, with no remote jobs.
class RemoteJobCleanup : public testing::Test {
  protected:
    testing_support::StoreFile file;
    DeletingTranscriber transcriber;
    testing_support::CaptureSink log;
    // value() throws if the insert fails, so a broken store stops the test at setup instead of
    // running on a bad id.
    CallId id = file.store().insert_call("teams.exe", date_time::now_local(), "m.wav", "o.wav").value();

    void record(std::initializer_list<const char*> jobs) {
        for (const char* job : jobs) {
            // Every job is recorded for the mic track of the one call.
            file.store().add_remote_job(id, "mic", job).value();
        }
    }
    // `extra` holds job ids that were never recorded in the store; cleanup deletes them as well.
    void run(std::vector<std::string> extra) {
        pipeline::delete_remote_jobs(file.store(), transcriber, id, extra);
    }
    // Counts rows of all calls, which here means the one call.
    std::int64_t rows() { return file.raw().integer("SELECT COUNT(*) FROM remote_jobs"); }
    std::vector<std::string> lines(spdlog::level::level_enum level) {
        return log.messages("recorder_core::pipeline", level);
    }
};

}  // namespace

TEST_F(RemoteJobCleanup, NothingToDoSendsAndWritesNothing) {
    // Any row deletion on remote_jobs now aborts, which cleanup would log as an error; with no
    // jobs and no extra ids, neither the service nor the log hears anything.
    file.raw().exec(
        "CREATE TRIGGER watch BEFORE DELETE ON remote_jobs BEGIN SELECT RAISE(ABORT, 'touched'); END;");
    run({});
    EXPECT_THAT(transcriber.deleted, IsEmpty());
    EXPECT_THAT(log.records(), IsEmpty());
}

TEST_F(RemoteJobCleanup, RecordedJobsFirstThenNewExtraIdsOnceEach) {
    record({"a", "b"});
    // Worked through: recorded a and b go first, in order; of the extra ids b is already done and
    // c comes twice, so a single c follows, giving a, b, c.
    run({"b", "c", "c"});
    EXPECT_THAT(transcriber.deleted, ElementsAre("a", "b", "c"));
    EXPECT_EQ(rows(), 0);
    EXPECT_THAT(log.records(), IsEmpty());
}

TEST_F(RemoteJobCleanup, ExtraIdsAloneAreDeletedAndTheRowsStillCleared) {
    // No rows are recorded, yet the duplicate c is still sent once and clearing the empty set
    // succeeds without a log line.
    run({"c", "c"});
    EXPECT_THAT(transcriber.deleted, ElementsAre("c"));
    EXPECT_EQ(rows(), 0);
}

TEST_F(RemoteJobCleanup, AFailedDeletionKeepsEveryRowAndTheRestIsStillTried) {
    record({"a", "b"});
    // a is recorded and x only extra; both are refused, while b succeeds.
    transcriber.refused = {"a", "x"};
    run({"x"});
    EXPECT_THAT(transcriber.deleted, ElementsAre("a", "b", "x"));
    // One failed deletion keeps both rows, b's included, so the next pass tries the whole set
    // again.
    EXPECT_EQ(rows(), 2);
    // A recorded job that fails is only a warning, since its row stays for a retry; an unrecorded
    // one is an error, because no row is left to retry it and the job stays at the service.
    EXPECT_THAT(
        lines(spdlog::level::warn),
        ElementsAre(fmt::format("call {}: deleting remote job a failed: DeepScript hat den API-Schlüssel "
                                "abgelehnt.",
                                id)));
    EXPECT_THAT(
        lines(spdlog::level::err),
        ElementsAre(fmt::format("call {}: deleting unrecorded remote job x failed, it stays at DeepScript: "
                                "DeepScript hat den API-Schlüssel abgelehnt.",
                                id)));

    // The next pass deletes the jobs again and, now that all succeed, forgets them.
    transcriber.refused.clear();
    // b is sent again here although the first pass deleted it; with no refusals left, the rows are
    // then cleared.
    run({});
    EXPECT_EQ(rows(), 0);
}

TEST_F(RemoteJobCleanup, StoreFailuresAreLogged) {
    record({"a"});
    // The trigger makes clearing fail: a is still sent, its row stays and the failure is logged.
    file.raw().exec(
        "CREATE TRIGGER keep BEFORE DELETE ON remote_jobs BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
    run({});
    EXPECT_EQ(rows(), 1);
    // Without the table, reading the recorded jobs fails too, yet the extra id d is still sent and
    // clearing is attempted and logged once more.
    file.raw().exec("DROP TRIGGER keep; DROP TABLE remote_jobs;");
    run({"d"});
    EXPECT_THAT(transcriber.deleted, ElementsAre("a", "d"));
    EXPECT_THAT(
        lines(spdlog::level::err),
        ElementsAre(fmt::format("call {}: could not clear remote jobs: disk I/O error", id),
                    fmt::format("call {}: could not read remote jobs: no such table: remote_jobs", id),
                    fmt::format("call {}: could not clear remote jobs: no such table: remote_jobs", id)));
}
