#include "shell/instance/change_watch.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.hpp"

using quillmoor_lib::shell::ChangeWatch;
using quillmoor_lib::shell::WatchedPlace;
namespace fs = std::filesystem;

namespace {

// Events are queued by the system as the change is made, so they wait once the change has returned.
bool readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
}

TEST(ChangeWatch, TellsOfChangesToTheWatchedNamesAndFoldersOnly) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> change;
        bool told;
    } cases[] = {
        {"nothing done", [](const fs::path&) {}, false},
        {"the name made", [](const fs::path& folder) { std::ofstream(folder / "watched"); }, true},
        {"another name made", [](const fs::path& folder) { std::ofstream(folder / "other"); }, false},
        {"the name emptied in place",
         [](const fs::path& folder) { std::ofstream(folder / "present", std::ios::trunc); }, true},
        {"the name removed", [](const fs::path& folder) { fs::remove(folder / "present"); }, true},
        {"another name removed", [](const fs::path& folder) { fs::remove(folder / "bystander"); }, false},
        {"the folder renamed", [](const fs::path& folder) { fs::rename(folder, folder.string() + "-moved"); },
         true},
        {"the folder removed", [](const fs::path& folder) { fs::remove_all(folder); }, true},
    };
    for (const auto& c : cases) {
        testing_support::TempDir root;
        const auto folder = root / "folder";
        fs::create_directory(folder);
        std::ofstream(folder / "present") << "text";
        std::ofstream(folder / "bystander") << "text";
        auto watch = ChangeWatch::open();
        ASSERT_TRUE(watch) << watch.error();
        const WatchedPlace places[] = {{folder, {"watched", "present"}}, {root.path(), {"folder"}}};
        watch->watch(places);

        c.change(folder);
        EXPECT_EQ(readable(watch->fd()) && watch->take_changes(), c.told) << c.name;
        EXPECT_FALSE(watch->take_changes()) << c.name << ": told twice";
    }
}

// Watching anew drops the old watches without telling of it, and a folder that is not there is left out.
// Watching says when it watches a folder it did not watch before, also one made again under the same name:
// what happened in such a folder until then is told by no event.
TEST(ChangeWatch, WatchingAnewIsNoChangeAndSaysWhenAFolderIsWatchedAnew) {
    testing_support::TempDir root;
    const auto folder = root / "folder";
    fs::create_directory(folder);
    auto watch = ChangeWatch::open();
    ASSERT_TRUE(watch);
    const WatchedPlace places[] = {
        {root.path(), {"a", "missing"}}, {folder, {"b"}}, {root / "missing", {"c"}}};
    EXPECT_TRUE(watch->watch(places));
    EXPECT_FALSE(watch->watch(places));
    EXPECT_FALSE(watch->take_changes());
    std::ofstream(root / "a");
    EXPECT_TRUE(watch->take_changes());
    EXPECT_FALSE(watch->watch(places)) << "the same folders";

    fs::remove(folder);
    fs::create_directory(folder);
    EXPECT_TRUE(watch->take_changes());
    EXPECT_TRUE(watch->watch(places)) << "a folder made again";
    fs::create_directory(root / "missing");
    EXPECT_TRUE(watch->take_changes());
    EXPECT_TRUE(watch->watch(places)) << "a folder that came";
    EXPECT_FALSE(watch->watch(places)) << "the same folders";
}

}  // namespace
