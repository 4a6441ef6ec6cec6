// The change journal the kept call list reads: a write of a call's transcript, speaker names or merges marks
// the call as changed, as a write of its own row does, so a listed field taken from them cannot go stale.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recorder_core/store/store.hpp"
#include "support/store_fixture.hpp"

using namespace recorder_core::store;
using namespace recorder_core::transcript;

namespace {

class StoreChanges : public ::testing::Test {
  protected:
    // Two calls, the first given a segment, a speaker name and a merge. Draining the journal last
    // leaves it empty, so each test sees only its own writes.
    void SetUp() override {
        id = store().insert_call("a.exe", recorder_core::date_time::now_local(), "", "").value();
        other = store().insert_call("b.exe", recorder_core::date_time::now_local(), "", "").value();
        ASSERT_TRUE(store().replace_segments(id, {{Segment{"a", SpeakerKey::remote(1), 0.0, 1.0}}}));
        ASSERT_TRUE(store().set_speaker_name(id, "remote:1", "Bernd"));
        ASSERT_TRUE(store().merge_speaker(id, "remote:2", "remote:1"));
        ASSERT_TRUE(store().take_changed_calls());  // the first answer is always "all"
    }
    Store& store() { return file.store(); }

    testing_support::StoreFile file;
    CallId id = 0;
    CallId other = 0;
};

TEST_F(StoreChanges, AWriteOfACallsPartsMarksTheCallAndNoOther) {
    // A transcript of 3000 segments must still mark the one call by its id, and must not turn the
    // answer into "all".
    const std::vector<Segment> long_transcript(3000, Segment{"Hallo", SpeakerKey::me(), 0.0, 1.0});
    const struct {
        std::string name;
        std::function<StoreResult<void>()> write;
    } cases[] = {
        {"its transcript replaced", [&] { return store().replace_segments(id, {}); }},
        {"a transcript longer than the journal",
         [&] { return store().replace_segments(id, long_transcript); }},
        {"a speaker named", [&] { return store().set_speaker_name(id, "me", "Anna"); }},
        {"a speaker renamed", [&] { return store().set_speaker_name(id, "remote:1", "Clara"); }},
        {"a name cleared", [&] { return store().clear_speaker_name(id, "remote:1"); }},
        {"speakers merged", [&] { return store().merge_speaker(id, "remote:3", "remote:1"); }},
        {"a merge moved", [&] { return store().merge_speaker(id, "remote:2", "remote:4"); }},
        {"a merge removed", [&] { return store().remove_speaker_merge(id, "remote:2"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.write());
        // Taking the changes empties the journal, so each case starts clean and must yield exactly
        // the first call, never the other.
        const auto changed = store().take_changed_calls();
        ASSERT_TRUE(changed);
        EXPECT_FALSE(changed->all);
        EXPECT_EQ(changed->ids, std::vector<CallId>{id});
    }
}

TEST_F(StoreChanges, AReadOrARefusedWriteMarksNothing) {
    ASSERT_TRUE(store().load_segments(id));
    ASSERT_TRUE(store().load_speaker_names(id));
    // This merge reverses the one made in SetUp. The store refuses it, and the refused write must
    // leave no mark, just as the two reads before it leave none.
    ASSERT_FALSE(store().merge_speaker(id, "remote:1", "remote:2")) << "a circle is refused";
    const auto changed = store().take_changed_calls();
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->all);
    EXPECT_TRUE(changed->ids.empty());
}

}  // namespace
