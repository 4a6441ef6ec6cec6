// A store whose file went to another file system and came back (a copy under the same path, as a move across
// file systems leaves it) is taken back by its content, and only then: another store at the path is never
// written.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/store.hpp"
#include "support/store_fixture.hpp"

using namespace recorder_core::store;
namespace fs = std::filesystem;

namespace {

// What a move to another file system and back does to a file: a copy of it takes its name, and the file
// itself is removed.
void copy_back(const fs::path& file) {
    const fs::path copy = file.string() + ".copy";
    fs::copy_file(file, copy);
    fs::rename(copy, file);
}

StoreResult<CallId> add_call(Store& store) {
    return store.insert_call("a.exe", recorder_core::date_time::now_local(), "", "");
}

TEST(StoreMovedFile, ACopyOfTheOpenFileIsTakenBackAndAnythingElseIsLeftAlone) {
    testing_support::StoreFile other_store;
    ASSERT_TRUE(add_call(other_store.store()));
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        Store::FileAtPath found;
    } cases[] = {
        {"left in place", [](const fs::path&) {}, Store::FileAtPath::opened},
        {"moved to another file system and back", copy_back, Store::FileAtPath::taken_back},
        {"another store put in its place",
         [&](const fs::path& file) {
             fs::copy_file(other_store.path(), file.string() + ".other");
             fs::rename(file.string() + ".other", file);
         },
         Store::FileAtPath::other},
        {"a copy that changed before it came back",
         [](const fs::path& file) {
             copy_back(file);
             testing_support::RawDb(file).exec("UPDATE calls SET app = 'b.exe';");
         },
         Store::FileAtPath::other},
        {"a copy coming back, its first part written",
         [](const fs::path& file) {
             copy_back(file);
             fs::resize_file(file, fs::file_size(file) / 2);
         },
         Store::FileAtPath::arriving},
        {"removed", [](const fs::path& file) { fs::remove(file); }, Store::FileAtPath::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::StoreFile file;
        Store& store = file.store();
        const CallId first = add_call(store).value();
        ASSERT_TRUE(store.take_changed_calls());
        c.change(file.path());
        const auto held = [&] {
            return c.found == Store::FileAtPath::other ? file.raw().rows("SELECT id, app FROM calls")
                                                       : std::string();
        };
        const std::string held_before = held();
        const bool in_place = c.found == Store::FileAtPath::opened;
        // The engine writes no file that is no longer at its path.
        EXPECT_EQ(add_call(store).has_value(), in_place);

        const auto found = store.take_back_moved_file();
        ASSERT_TRUE(found) << found.error().debug();
        EXPECT_EQ(*found, c.found);
        const bool writes = c.found == Store::FileAtPath::opened || c.found == Store::FileAtPath::taken_back;
        const auto added = add_call(store);
        ASSERT_EQ(added.has_value(), writes);
        if (c.found == Store::FileAtPath::taken_back) {
            // Written to the file at the path, next to what it held.
            EXPECT_EQ(file.raw().rows("SELECT id FROM calls ORDER BY id"),
                      fmt::format("{};{}", first, *added));
            EXPECT_TRUE(store.take_changed_calls().value().all);
            EXPECT_EQ(store.take_back_moved_file(), Store::FileAtPath::opened);
        }
        if (!writes) {
            EXPECT_EQ(held(), held_before) << "another store was written";
        }
    }
}

// The triggers that mark a call's parts as changed are the connection's own: the store opened on the copy
// has them too.
TEST(StoreMovedFile, AStoreTakenBackStillMarksWritesOfACallsParts) {
    testing_support::StoreFile file;
    Store& store = file.store();
    const CallId id = add_call(store).value();
    copy_back(file.path());
    ASSERT_EQ(store.take_back_moved_file(), Store::FileAtPath::taken_back);
    ASSERT_TRUE(store.take_changed_calls());
    ASSERT_TRUE(store.set_speaker_name(id, "me", "Anna"));
    const auto changed = store.take_changed_calls();
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->all);
    EXPECT_EQ(changed->ids, std::vector<CallId>{id});
}

}  // namespace
