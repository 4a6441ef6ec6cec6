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
TEST(ChangeWatch, WatchingAnewIsNoChange) {
    testing_support::TempDir root;
    auto watch = ChangeWatch::open();
    ASSERT_TRUE(watch);
    const WatchedPlace places[] = {{root.path(), {"a"}}, {root / "missing", {"b"}}};
    watch->watch(places);
    watch->watch(places);
    EXPECT_FALSE(watch->take_changes());
    std::ofstream(root / "a");
    EXPECT_TRUE(watch->take_changes());
}

}  // namespace
