/*
 * Tests how the shell works out the app's folders from an injected environment lookup, and how it
 * picks and secures the private runtime folder. `env_of` turns a map into an `Environment`
 * callback, so no test reads or changes the process environment. The `resolve_app_folder` cases
 * cover XDG variables, fallbacks below HOME, and the rejection of relative or empty paths. The
 * `private_runtime_folder` cases cover creating the folder with mode 0700 and falling back to a
 * per-uid folder under a given temporary directory. They also cover tightening a folder found
 * already, or refusing it. Two cases fork or need the superuser.
 */
#include "shell/app_folders.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

using namespace quillmoor_lib::shell;

namespace {

// The map is moved into the lambda, so the returned `c_str` pointers stay valid for as long as the
// `Environment` lives. A name not in the map gives null, as `getenv` does for an unset variable.
Environment env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

struct FolderCase {
    const char* name;
    std::map<std::string, std::string> env;
    AppFolder folder;
    const char* expected;  // null: cannot be determined
};

TEST(AppFolders, ResolvesEachFolderFromXdgOrHome) {
    // Worked examples: XDG_DATA_HOME=/x/data gives /x/data/eu.tarnwick.quillmoor. With only
    // HOME=/h, Data goes below /h/.local/share and Log below /h/.local/state with a trailing logs
    // folder. A relative or empty XDG value is skipped in favour of HOME. With no absolute HOME
    // either, there is nothing to resolve.
    const FolderCase cases[] = {
        {"data from XDG_DATA_HOME",
         {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}},
         AppFolder::Data,
         "/x/data/eu.tarnwick.quillmoor"},
        {"data below HOME", {{"HOME", "/h"}}, AppFolder::Data, "/h/.local/share/eu.tarnwick.quillmoor"},
        {"config below HOME", {{"HOME", "/h"}}, AppFolder::Config, "/h/.config/eu.tarnwick.quillmoor"},
        {"cache from XDG_CACHE_HOME",
         {{"XDG_CACHE_HOME", "/c"}},
         AppFolder::Cache,
         "/c/eu.tarnwick.quillmoor"},
        {"log below the state home",
         {{"HOME", "/h"}},
         AppFolder::Log,
         "/h/.local/state/eu.tarnwick.quillmoor/logs"},
        {"a relative XDG path is ignored",
         {{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}},
         AppFolder::Config,
         "/h/.config/eu.tarnwick.quillmoor"},
        {"an empty XDG path is ignored",
         {{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}},
         AppFolder::Cache,
         "/h/.cache/eu.tarnwick.quillmoor"},
        {"no HOME and no XDG path", {}, AppFolder::Data, nullptr},
        {"a relative HOME", {{"HOME", "h"}}, AppFolder::Data, nullptr},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_app_folder(c.folder, env_of(c.env));
        // For a failing case only the failure is checked; the error text is not compared.
        if (c.expected == nullptr) {
            EXPECT_FALSE(resolved) << c.name;
        } else {
            // ASSERT stops before `resolved->` would be read on an error, and it prints the error.
            ASSERT_TRUE(resolved) << c.name << ": " << resolved.error();
            EXPECT_EQ(resolved->string(), c.expected) << c.name;
        }
    }
}

TEST(AppFolders, RuntimeFolderIsCreatedPrivate) {
    testing_support::TempDir dir;
    auto folder = private_runtime_folder(env_of({{"XDG_RUNTIME_DIR", dir.path().string()}}));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, dir.path() / "eu.tarnwick.quillmoor");
    struct stat info {};
    ASSERT_EQ(stat(folder->c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits, dropping the file type. 0700 means the
    // owner alone may read, write and enter.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The socket's folder needs only to be private: a runtime folder that cannot serve is as good as none.
TEST(AppFolders, ARuntimeFolderThatCannotServeFallsBackToTheSharedTemporaryOne) {
    testing_support::TempDir dir;
    std::filesystem::create_directory(dir / "tmp");
    std::filesystem::create_directory(dir / "runtime");
    std::ofstream(dir / "a file") << "not a folder";
    // The fallback name carries the real uid, so users sharing one temporary directory each get
    // their own folder. The second argument of `private_runtime_folder` stands for the system's
    // temporary directory.
    const auto fallback = dir / "tmp" / fmt::format("eu.tarnwick.quillmoor-{}", getuid());
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> runtime;  // XDG_RUNTIME_DIR; none: unset
        std::filesystem::path expected;
    } cases[] = {
        {"unset", std::nullopt, fallback},
        {"missing", dir / "gone", fallback},
        {"a file", dir / "a file", fallback},
        {"usable", dir / "runtime", dir / "runtime" / "eu.tarnwick.quillmoor"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env;
        if (c.runtime) {
            env["XDG_RUNTIME_DIR"] = c.runtime->string();
        }
        auto folder = private_runtime_folder(env_of(env), dir / "tmp");
        ASSERT_TRUE(folder) << c.name << ": " << folder.error();
        EXPECT_EQ(*folder, c.expected) << c.name;
        // The fallback is held to the same owner-only mode as a runtime folder.
        struct stat info {};
        ASSERT_EQ(stat(folder->c_str(), &info), 0) << c.name;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name;
    }
}

// A runtime folder the user may not write in (another user's). The superuser writes everywhere, so as the
// superuser the check runs in a child process that has become an ordinary user.
TEST(AppFolders, ARuntimeFolderThatCannotBeWrittenFallsBackToTheSharedTemporaryOne) {
    testing_support::TempDir dir;
    std::filesystem::create_directory(dir / "tmp");
    std::filesystem::create_directory(dir / "closed");
    // dir is 0755 so an ordinary user can reach into it. tmp gets 01777, world-writable with the
    // sticky bit like a shared temporary directory. closed gets 0555, so even its owner cannot
    // create anything in it.
    chmod(dir.path().c_str(), 0755);
    chmod((dir / "tmp").c_str(), 01777);
    chmod((dir / "closed").c_str(), 0555);
    // Forking confines the change of user to the child; the test process keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // The group is dropped before the user, because once setuid leaves root the process may no
        // longer change its group. When not root, the child runs as the current user, for whom
        // closed is already unwritable.
        if (getuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) {
            _exit(2);
        }
        auto folder =
            private_runtime_folder(env_of({{"XDG_RUNTIME_DIR", (dir / "closed").string()}}), dir / "tmp");
        // `_exit` leaves the child without running atexit handlers or gtest's teardown in a copy
        // of the test process. The expected folder uses the child's uid, which is nobody's after
        // the drop.
        _exit(folder && *folder == dir / "tmp" / fmt::format("eu.tarnwick.quillmoor-{}", getuid()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the start did not fall back (2: could not become an ordinary user)";
}

// A runtime folder found there already (left by an older build or another tool) is made the user's alone
// when it is a real folder of theirs; anything else is never taken (not even its mode changed), and the
// shared temporary one serves instead.
TEST(AppFolders, ARuntimeFolderFoundOpenIsMadePrivateWhenItIsTheUsersElseTheFallbackServes) {
    namespace fs = std::filesystem;
    constexpr uid_t nobody = 65534;
    // These are the bits of 0755: the owner may do all, group and others may read and enter.
    const auto open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    struct Case {
        const char* name;
        // `leave` builds what lies at `found`; `elsewhere` is an open folder of the user that a
        // link may point to.
        std::function<void(const fs::path& found, const fs::path& elsewhere)> leave;  // what is found there
        bool taken;  // the found folder serves; else the fallback
    } cases[] = {
        {"open to all (0755)",
         [&](const fs::path& found, const fs::path&) {
             fs::create_directory(found);
             fs::permissions(found, open_folder);
         },
         true},
        {"writable by all (0777)",
         [](const fs::path& found, const fs::path&) {
             fs::create_directory(found);
             fs::permissions(found, fs::perms::all);
         },
         true},
        {"a link to an open folder of the user",
         [](const fs::path& found, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, found);
         },
         false},
        {"another user's",
         [](const fs::path& found, const fs::path&) {
             fs::create_directory(found);
             fs::permissions(found, fs::perms::owner_all);
             // Giving a folder away needs the superuser, hence the skip below for ordinary users.
             ASSERT_EQ(chown(found.c_str(), nobody, nobody), 0);
         },
         false},
    };
    for (const auto& c : cases) {
        if (getuid() != 0 && std::string_view(c.name) == "another user's") {
            continue;  // only the superuser can give a folder away
        }
        testing_support::TempDir dir;
        fs::create_directory(dir / "tmp");
        fs::create_directory(dir / "runtime");
        fs::create_directory(dir / "elsewhere");
        fs::permissions(dir / "elsewhere", open_folder);
        const auto found = dir / "runtime" / "eu.tarnwick.quillmoor";
        c.leave(found, dir / "elsewhere");
        auto folder =
            private_runtime_folder(env_of({{"XDG_RUNTIME_DIR", (dir / "runtime").string()}}), dir / "tmp");
        ASSERT_TRUE(folder) << c.name << ": " << folder.error();
        EXPECT_EQ(*folder, c.taken ? found : dir / "tmp" / fmt::format("eu.tarnwick.quillmoor-{}", getuid()))
            << c.name;
        // symlink_status reads the mode of the path itself without following a link. The folder
        // that serves, found or fallback, must end at 0700.
        EXPECT_EQ(fs::symlink_status(*folder).permissions(), fs::perms::owner_all) << c.name;
        // In the link case `elsewhere` must still be 0755; a mode change made through the link
        // would show here.
        EXPECT_EQ(fs::status(dir / "elsewhere").permissions(), open_folder)
            << c.name << ": changed through the link";
    }
}

// The shared temporary folder is everyone's: there the user's own folder is made private too, and one that is
// not theirs ends the start.
TEST(AppFolders, TheFallbackFoundOpenIsMadePrivateAndALinkIsRefused) {
    namespace fs = std::filesystem;
    testing_support::TempDir dir;
    const auto fallback = dir / fmt::format("eu.tarnwick.quillmoor-{}", getuid());
    fs::create_directory(fallback);
    fs::permissions(fallback, fs::perms::all);
    // An empty environment has no runtime directory, so the fallback under dir is used and
    // tightened from 0777 to 0700.
    auto folder = private_runtime_folder(env_of({}), dir.path());
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(fs::symlink_status(fallback).permissions(), fs::perms::owner_all);

    fs::remove(fallback);
    fs::create_directory(dir / "planted");
    // The fallback path is now a link to a folder elsewhere, so it is not taken and the call fails
    // with the exact message compared below.
    fs::create_directory_symlink(dir / "planted", fallback);
    auto refused = private_runtime_folder(env_of({}), dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fallback.string() + " is not a folder of this user");
}

}  // namespace
