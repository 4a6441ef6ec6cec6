/*
 * Tests per-call speaker names and speaker merges. Names are stored verbatim under their key.
 * merge_speaker records one edge from a key into another, and resolve_merges follows chains to
 * each key's final target. Refused merges return Merge errors and leave the stored edges as they
 * were, and a database failure during a merge is rolled back. SetUp inserts the one call whose id
 * every test uses.
 */
#include <gtest/gtest.h>

#include "recorder_core/store/store.hpp"
#include "support/store_fixture.hpp"

using namespace recorder_core::store;
using namespace recorder_core::transcript;

namespace {

class StoreSpeakers : public ::testing::Test {
  protected:
    void SetUp() override {
        id = store().insert_call("a.exe", recorder_core::date_time::now_local(), "", "").value();
    }
    Store& store() { return file.store(); }

    testing_support::StoreFile file;
    CallId id = 0;
};

}  // namespace

TEST_F(StoreSpeakers, NamesAreStoredExactlyAsGiven) {
    // Neither keys nor names are normalized: "remote:01" stays separate from any other key, and
    // the spaces around the name are kept. Setting "me" a second time replaces its name.
    ASSERT_TRUE(store().set_speaker_name(id, "remote:2", " Bernd "));
    ASSERT_TRUE(store().set_speaker_name(id, "remote:01", "Clara"));
    ASSERT_TRUE(store().set_speaker_name(id, "me", "Anna"));
    ASSERT_TRUE(store().set_speaker_name(id, "me", "Anja"));
    EXPECT_EQ(store().load_speaker_names(id).value(),
              (SpeakerNames{{"me", "Anja"}, {"remote:01", "Clara"}, {"remote:2", " Bernd "}}));
    ASSERT_TRUE(store().clear_speaker_name(id, "remote:01"));
    // Clearing a name that was never set succeeds.
    ASSERT_TRUE(store().clear_speaker_name(id, "remote:9"));
    EXPECT_EQ(store().load_speaker_names(id).value(),
              (SpeakerNames{{"me", "Anja"}, {"remote:2", " Bernd "}}));
    EXPECT_TRUE(store().load_speaker_names(99).value().empty());
}

TEST_F(StoreSpeakers, MergesChainReplaceAndRefuseWithoutChangingAnything) {
    ASSERT_TRUE(store().merge_speaker(id, "remote:1", "remote:2"));
    ASSERT_TRUE(store().merge_speaker(id, "remote:2", "remote:3"));
    // The chain remote:1 → remote:2 → remote:3 resolves both keys to remote:3.
    EXPECT_EQ(resolve_merges(store().load_speaker_merges(id).value()),
              (ResolvedMerges{{"remote:1", "remote:3"}, {"remote:2", "remote:3"}}));

    struct Refusal {
        const char* from;
        const char* into;
        const char* display;
    } refusals[] = {
        {"remote:3", "remote:1", "Diese Zuordnung würde eine Schleife ergeben"},
        {"me", "remote:1", "„Ich“ kann nicht zusammengeführt werden"},
        {"remote:1", "me", "„Ich“ kann nicht zusammengeführt werden"},
        {"x", "me", "Unbekannter Sprecher: x"},
        {"remote:4", "remote:4", "Ein Sprecher kann nicht mit sich selbst zusammengeführt werden"},
    };
    auto before = store().load_speaker_merges(id).value();
    for (const auto& r : refusals) {
        auto refused = store().merge_speaker(id, r.from, r.into);
        ASSERT_FALSE(refused) << r.from << " -> " << r.into;
        ASSERT_TRUE(std::holds_alternative<StoreError::Merge>(refused.error().kind));
        EXPECT_EQ(refused.error().display(), r.display);
    }
    EXPECT_EQ(store().load_speaker_merges(id).value(), before);

    // A speaker merged again moves to the new target; unmerging removes that one edge only.
    ASSERT_TRUE(store().merge_speaker(id, "remote:1", "remote:4"));
    EXPECT_EQ(store().load_speaker_merges(id).value(),
              (SpeakerMerges{{"remote:1", "remote:4"}, {"remote:2", "remote:3"}}));
    // Pointing remote:1 back at remote:2 rebuilds the chain 1 → 2 → 3. Removing the edge from
    // remote:2 then leaves 1 → 2, so remote:1 resolves to remote:2.
    ASSERT_TRUE(store().merge_speaker(id, "remote:1", "remote:2"));
    ASSERT_TRUE(store().remove_speaker_merge(id, "remote:2"));
    EXPECT_EQ(resolve_merges(store().load_speaker_merges(id).value()),
              (ResolvedMerges{{"remote:1", "remote:2"}}));
    // Removing an edge that does not exist succeeds.
    ASSERT_TRUE(store().remove_speaker_merge(id, "remote:7"));
}

TEST_F(StoreSpeakers, AMergeThatFailsInTheDatabaseIsRolledBack) {
    // The trigger makes the database refuse one insert after the store's own checks have accepted
    // the merge. Its RAISE message becomes the error's display text.
    file.raw().exec(
        "CREATE TRIGGER refuse AFTER INSERT ON speaker_merges WHEN NEW.into_key = 'remote:9' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    ASSERT_TRUE(store().merge_speaker(id, "remote:1", "remote:2"));
    auto failed = store().merge_speaker(id, "remote:3", "remote:9");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "refused");
    // The edge stored before the refused merge is untouched.
    EXPECT_EQ(store().load_speaker_merges(id).value(), (SpeakerMerges{{"remote:1", "remote:2"}}));
    // The connection is usable again: no transaction was left open.
    EXPECT_TRUE(store().merge_speaker(id, "remote:3", "remote:4"));
}
