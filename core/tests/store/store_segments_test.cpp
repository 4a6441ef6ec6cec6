/*
 * Tests how the store keeps a call's transcript segments and remote jobs. replace_segments swaps a
 * call's whole list, and load_segments returns it in stored order. A failure while writing or
 * reading yields an error, with nothing half written or half returned. Rows are edited through the
 * raw connection to show how stored values are read back. Each test gets a fresh store file from
 * the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "recorder_core/store/store.hpp"
#include "support/store_fixture.hpp"

using namespace recorder_core::store;
using namespace recorder_core::transcript;

namespace {

class StoreSegments : public ::testing::Test {
  protected:
    Store& store() { return file.store(); }
    // Adds a call with empty audio paths. value() fails the test if the insert reports an error.
    CallId insert() {
        return store().insert_call("a.exe", recorder_core::date_time::now_local(), "", "").value();
    }

    testing_support::StoreFile file;
};

}  // namespace

TEST_F(StoreSegments, ReplaceAndLoadRoundTripInOrder) {
    CallId id = insert();
    CallId other = insert();
    // The times sit at the extremes of the double range, and 4294967295 is the largest 32-bit
    // index. All must come back exactly. The list is not sorted by start time, so order is kept as
    // given.
    std::vector<Segment> first = {
        {"Guten Tag", SpeakerKey::remote(2), 0.1, 1.7000000000000002},
        {"Hallo", SpeakerKey::me(), 0.05, 0.3},
        {"", SpeakerKey::remote(4294967295u), 1e-300, 1e300},
    };
    ASSERT_TRUE(store().replace_segments(id, first));
    // A second call's segments must survive every change made to the first call.
    ASSERT_TRUE(store().replace_segments(other, std::vector<Segment>{{"x", SpeakerKey::me(), 0, 1}}));
    EXPECT_EQ(store().load_segments(id).value(), first);

    std::vector<Segment> second = {{"Neu", SpeakerKey::remote(1), 2, 3}};
    ASSERT_TRUE(store().replace_segments(id, second));
    EXPECT_EQ(store().load_segments(id).value(), second);
    // Replacing removes the old rows, and seq starts again at 0; call_id 1 is `id`, the first call
    // in a fresh file. The speaker is stored as the text form of the key.
    EXPECT_EQ(file.raw().rows("SELECT seq, speaker FROM segments WHERE call_id = 1"), "0|remote:1");

    // An empty list clears only this call's rows. Call 99 does not exist, and loading it gives an
    // empty list, not an error.
    ASSERT_TRUE(store().replace_segments(id, {}));
    EXPECT_TRUE(store().load_segments(id).value().empty());
    EXPECT_EQ(store().load_segments(other).value().size(), 1u);
    EXPECT_TRUE(store().load_segments(99).value().empty());
}

// SQLite stores a NaN double as NULL, so the third row breaks the NOT NULL constraint on start_ts.
// The two rows before it are undone as well, and the previous list stays.
TEST_F(StoreSegments, ANotANumberTimeRollsTheWholeListBack) {
    CallId id = insert();
    std::vector<Segment> before = {{"alt", SpeakerKey::me(), 0, 1}};
    ASSERT_TRUE(store().replace_segments(id, before));
    std::vector<Segment> with_nan = {
        {"a", SpeakerKey::me(), 0, 1},
        {"b", SpeakerKey::remote(1), 1, 2},
        {"c", SpeakerKey::remote(1), std::numeric_limits<double>::quiet_NaN(), 3},
    };
    auto failed = store().replace_segments(id, with_nan);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "NOT NULL constraint failed: segments.start_ts");
    EXPECT_EQ(store().load_segments(id).value(), before);
}

TEST_F(StoreSegments, UnreadableStoredRowsFailTheWholeLoad) {
    CallId id = insert();
    ASSERT_TRUE(store().replace_segments(
        id, std::vector<Segment>{{"a", SpeakerKey::me(), 0, 1}, {"b", SpeakerKey::me(), 1, 2}}));
    auto raw = file.raw();
    // A stored integer time is read as a real, and a non-canonical key as its key.
    raw.exec("UPDATE segments SET start_ts = 1, speaker = 'remote:+01' WHERE seq = 1");
    // Row seq 1 is the second segment. The integer 1 comes back as 1.0, and 'remote:+01' comes
    // back as remote key 1.
    EXPECT_EQ(store().load_segments(id).value()[1], (Segment{"b", SpeakerKey::remote(1), 1.0, 2.0}));

    struct Case {
        const char* update;
        const char* display;
    } cases[] = {
        {"speaker = 'remote:'", "corrupt stored value: invalid speaker key: remote:"},
        {"speaker = 'Me'", "corrupt stored value: invalid speaker key: Me"},
        {"end_ts = 'spät'", "Invalid column type Text at index: 2, name: end_ts (expected Real)"},
        {"text = x'ff'", "Invalid column type Blob at index: 3, name: text (expected Text)"},
    };
    // Each case reports its problem as an error for the whole load, rather than skipping or fixing
    // the row.
    for (const auto& c : cases) {
        // Row seq 1 is first reset to valid values, so in each case only the one column named by
        // the case is broken.
        raw.exec("UPDATE segments SET speaker = 'me', end_ts = 2, text = 'b' WHERE seq = 1");
        raw.exec(std::string("UPDATE segments SET ") + c.update + " WHERE seq = 1");
        auto loaded = store().load_segments(id);
        ASSERT_FALSE(loaded) << c.update;
        EXPECT_EQ(loaded.error().display(), c.display);
    }
}

// The key of the remote_jobs table is call, track and job id. Adding the same job twice succeeds
// and keeps one row.
TEST_F(StoreSegments, RemoteJobsAreKeptPerCallTrackAndJobId) {
    CallId id = insert();
    CallId other = insert();
    ASSERT_TRUE(store().add_remote_job(id, "mic", "job-1"));
    ASSERT_TRUE(store().add_remote_job(id, "mic", "job-2"));
    ASSERT_TRUE(store().add_remote_job(id, "mic", "job-2"));
    ASSERT_TRUE(store().add_remote_job(id, "out", "job-3"));
    ASSERT_TRUE(store().add_remote_job(other, "out", "job-4"));

    auto jobs = store().load_remote_jobs(id).value();
    // The test sorts the jobs by id because it does not rely on the order in which
    // load_remote_jobs returns them.
    std::sort(jobs.begin(), jobs.end(), [](auto& a, auto& b) { return a.remote_id < b.remote_id; });
    EXPECT_EQ(jobs, (std::vector<RemoteJob>{{"mic", "job-1"}, {"mic", "job-2"}, {"out", "job-3"}}));
    // Each call with jobs is listed once, here in id order.
    EXPECT_EQ(store().calls_with_remote_jobs().value(), (std::vector<CallId>{id, other}));

    ASSERT_TRUE(store().clear_remote_jobs(id));
    EXPECT_TRUE(store().load_remote_jobs(id).value().empty());
    EXPECT_EQ(store().load_remote_jobs(other).value(), (std::vector<RemoteJob>{{"out", "job-4"}}));
    EXPECT_EQ(store().calls_with_remote_jobs().value(), (std::vector<CallId>{other}));
    // Clearing the jobs of a call that has none, or that does not exist, is not an error.
    EXPECT_TRUE(store().clear_remote_jobs(99));
}
