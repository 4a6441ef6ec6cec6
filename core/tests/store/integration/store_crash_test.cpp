// A process killed with SIGKILL in the middle of multi-statement store operations leaves a database that
// opens, passes the engine's integrity check and holds each operation either wholly or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "recorder_core/store/store.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace recorder_core::store;
using namespace recorder_core::transcript;
using testing_support::RawDb;

namespace {

constexpr int segment_count = 3000;
constexpr CallId transcript_call = 1;

std::vector<Segment> generation(int number) {
    std::vector<Segment> segments;
    for (int i = 0; i < segment_count; ++i) {
        segments.push_back({"gen " + std::to_string(number) + " #" + std::to_string(i),
                            SpeakerKey::remote(i % 4), i * 0.5, i * 0.5 + 0.4});
    }
    return segments;
}

// A second call with rows in every table, added last-to-first so that a remote job implies all the others.
void add_full_call(Store& store) {
    CallId id = store.insert_call("b.exe", recorder_core::date_time::now_local(), "m", "o").value();
    (void)store.replace_segments(id, std::vector<Segment>{{"x", SpeakerKey::me(), 0, 1}});
    (void)store.set_speaker_name(id, "me", "Anna");
    (void)store.merge_speaker(id, "remote:1", "remote:2");
    (void)store.add_remote_job(id, "out", "job");
}

// Replaces the transcript and deletes and re-adds the second call, over and over, until killed. Reports on
// `ready` once the first replacement is committed.
[[noreturn]] void churn(const std::filesystem::path& path, int ready) {
    auto store = open_store(path);
    if (!store) {
        _exit(2);
    }
    for (int gen = 1;; ++gen) {
        if (!store->replace_segments(transcript_call, generation(gen))) {
            _exit(3);
        }
        if (gen == 1) {
            (void)!write(ready, "r", 1);
        }
        auto with_jobs = store->calls_with_remote_jobs().value_or(std::vector<CallId>{});
        for (CallId id : with_jobs) {
            (void)store->delete_call_rows(id);
        }
        add_full_call(*store);
    }
}

}  // namespace

TEST(StoreCrash, KilledInTheMiddleOfAnOperationTheFileStaysConsistent) {
    testing_support::TempDir dir;
    auto path = dir / "calls.sqlite";
    {
        auto store = open_store(path).value();
        ASSERT_EQ(store.insert_call("a.exe", recorder_core::date_time::now_local(), "m", "o").value(),
                  transcript_call);
        ASSERT_TRUE(store.replace_segments(transcript_call, generation(0)));
        add_full_call(store);
    }  // closed before the fork: a connection must not be carried into a child
    std::mt19937 random(42);
    for (int round = 0; round < 8; ++round) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // churns until killed: never beyond a test that gave up
            close(pipe_ends[0]);
            churn(path, pipe_ends[1]);
        }
        close(pipe_ends[1]);
        char ready = 0;
        ASSERT_EQ(read(pipe_ends[0], &ready, 1), 1) << "round " << round;
        close(pipe_ends[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(1, 80)(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;

        auto store = open_store(path);
        ASSERT_TRUE(store) << store.error().display();
        RawDb raw(path);
        EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(raw.rows("PRAGMA foreign_key_check"), "");
        // The transcript is one whole generation, numbered from 0 without gaps.
        EXPECT_EQ(
            raw.rows("SELECT count(*), count(DISTINCT seq), min(seq), max(seq), "
                     "count(DISTINCT substr(text, 1, instr(text, '#') - 1)) FROM segments WHERE call_id = 1"),
            "3000|3000|0|2999|1");
        auto segments = store->load_segments(transcript_call);
        ASSERT_TRUE(segments);
        EXPECT_EQ(segments->size(), std::size_t{segment_count});
        // A call that still has its remote job also has every other row: no deletion stopped half-way.
        EXPECT_EQ(
            raw.rows("SELECT call_id FROM remote_jobs WHERE call_id NOT IN (SELECT call_id FROM segments) "
                     "OR call_id NOT IN (SELECT call_id FROM speaker_names) "
                     "OR call_id NOT IN (SELECT call_id FROM speaker_merges)"),
            "");
    }
}
