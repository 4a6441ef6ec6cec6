// Private folders, durable replacement and reading, on every platform the room builds for (here, and under a
// Windows compatibility layer).
#include "recorder_core/platform/file_io.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "support/whole_file.hpp"

namespace fs = std::filesystem;
using recorder_core::base::IoErrorKind;
using recorder_core::platform::create_private_folders;
using recorder_core::platform::open_file;
using recorder_core::platform::OpenMode;
using recorder_core::platform::read_exact_at;
using recorder_core::platform::read_file;
using recorder_core::platform::regular_file_size;
using recorder_core::platform::replace_file_durably;
using testing_support::TempDir;

namespace {

// Owner-only access where the platform has modes; elsewhere private by the user's folders.
std::optional<fs::perms> mode_of(const fs::path& path) {
#ifdef _WIN32
    (void)path;
    // No mode exists to compare here, so callers skip their mode checks.
    return std::nullopt;
#else
    // Masks to the nine rwx bits, dropping set-id and sticky bits, so the result compares directly
    // with 0700 or 0600.
    return fs::status(path).permissions() & fs::perms::all;
#endif
}

// Private folders are rwx for the owner alone (0700); private files are read and write for the
// owner alone (0600).
constexpr auto private_folder = fs::perms::owner_all;
constexpr auto private_file = fs::perms::owner_read | fs::perms::owner_write;

TEST(PrivateFolders, MissingFoldersAreMadePrivateAndExistingOnesLeftAlone) {
    TempDir dir;
    fs::create_directories(dir / "shared");
    // 0750: an existing folder that others can enter, whose mode must stay as it is.
    fs::permissions(dir / "shared", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const auto shared_mode = mode_of(dir / "shared");
    testing_support::write_file(dir / "file", "in the way");
    struct Case {
        const char* name;
        fs::path folder;
        // Whether the call should succeed and leave a folder at that path.
        bool made;
    } cases[] = {
        {"one level", dir / "a", true},
        {"several levels", dir / "b" / "c" / "d", true},
        {"below an existing folder", dir / "shared" / "e", true},
        {"existing folder", dir / "shared", true},
        {"a file in the way", dir / "file" / "f", false},
        {"the folder is a file", dir / "file", false},
    };
    for (const auto& c : cases) {
        // A file anywhere on the path makes the call fail, and no folder appears there.
        EXPECT_EQ(create_private_folders(c.folder).has_value(), c.made) << c.name;
        EXPECT_EQ(fs::is_directory(c.folder), c.made) << c.name;
    }
    // Every level the call created, the middle ones of b/c/d included, must be owner-only; shared
    // was only passed through and keeps 0750.
    for (const auto& made :
         {dir / "a", dir / "b", dir / "b" / "c", dir / "b" / "c" / "d", dir / "shared" / "e"}) {
        if (const auto mode = mode_of(made)) {
            EXPECT_EQ(*mode, private_folder) << made;
        }
    }
    EXPECT_EQ(mode_of(dir / "shared"), shared_mode);
}

TEST(ReplaceFileDurably, WritesThePrivateFileWholeOrLeavesTheOldOne) {
    TempDir dir;
    // The missing parent folders are created on the way, and made private as well.
    ASSERT_TRUE(replace_file_durably(dir / "new" / "folder" / "settings.json", "{}"));
    EXPECT_EQ(testing_support::read_file(dir / "new" / "folder" / "settings.json"), "{}");
    if (const auto mode = mode_of(dir / "new")) {
        EXPECT_EQ(*mode, private_folder);
    }

    // An earlier build left the file and a temporary one readable by others.
    testing_support::write_file(dir / "last-version", "0.3.0");
    // A stale temporary file from before must neither block the write nor survive it.
    testing_support::write_file(dir / "last-version.tmp", "0.3");
    fs::permissions(dir / "last-version",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::permissions(dir / "last-version.tmp",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // The replacement is owner-only even though the file it replaces could be read by others.
    ASSERT_TRUE(replace_file_durably(dir / "last-version", "0.4.0"));
    EXPECT_EQ(testing_support::read_file(dir / "last-version"), "0.4.0");
    EXPECT_FALSE(fs::exists(dir / "last-version.tmp"));
    if (const auto mode = mode_of(dir / "last-version")) {
        EXPECT_EQ(*mode, private_file);
    }

    // The target cannot be replaced (a folder stands there): the failure leaves it as it was, and no copy of
    // the bytes that were not saved.
    fs::create_directories(dir / "taken" / "inside");
    // A folder at the target makes the replace fail; the folder and its content stay, and the
    // temporary file is removed again.
    EXPECT_FALSE(replace_file_durably(dir / "taken", "x"));
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
    EXPECT_FALSE(fs::exists(dir / "taken.tmp"));

    // A folder where the temporary file would go is not the writer's to remove.
    fs::create_directories(dir / "blocked.tmp" / "inside");
    // Here the temporary path is taken by a folder: the replace fails and the folder is left
    // standing.
    EXPECT_FALSE(replace_file_durably(dir / "blocked", "x"));
    EXPECT_TRUE(fs::is_directory(dir / "blocked.tmp" / "inside"));
}

#ifndef _WIN32
// The disk fills up while a file is written: writes past `bytes` fail, until the end of the scope.
class DiskFullAfter {
  public:
    // SIGXFSZ is ignored so that a write past the file-size limit fails with an error instead of
    // ending the process; only the soft limit is lowered, the hard limit stays.
    explicit DiskFullAfter(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &old_limit_);
        const rlimit limit{bytes, old_limit_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the old limit, then the old handler, so no later test inherits the small limit.
    ~DiskFullAfter() {
        setrlimit(RLIMIT_FSIZE, &old_limit_);
        std::signal(SIGXFSZ, old_handler_);
    }
    DiskFullAfter(const DiskFullAfter&) = delete;
    DiskFullAfter& operator=(const DiskFullAfter&) = delete;

  private:
    rlimit old_limit_{};
    void (*old_handler_)(int);
};

TEST(ReplaceFileDurably, ADiskThatFillsUpLeavesTheOldFileAndNoTemporaryOne) {
    TempDir dir;
    testing_support::write_file(dir / "last-version", "0.3.0");
    {
        // 100 bytes let the temporary file start, but it cannot take all 4,096.
        const DiskFullAfter full(100);
        EXPECT_FALSE(replace_file_durably(dir / "last-version", std::string(4096, 'x')));
    }
    EXPECT_EQ(testing_support::read_file(dir / "last-version"), "0.3.0");
    EXPECT_FALSE(fs::exists(dir / "last-version.tmp"));
}
#endif

TEST(ReadFile, GivesTheWholeContentOrTheReasonItCannot) {
    TempDir dir;
    std::string big(100'000, '\0');
    // Byte i is i × 7 cut to 8 bits, so zero bytes occur, e.g. at i = 256, where 1,792 leaves 0.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7);
    }
    testing_support::write_file(dir / "big", big);
    testing_support::write_file(dir / "empty", "");
    EXPECT_EQ(read_file(dir / "big"), big) << "longer than one read, zero bytes kept";
    EXPECT_EQ(read_file(dir / "empty"), "");

    const auto missing = read_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    // A folder cannot be read as a file and gives an error.
    EXPECT_FALSE(read_file(dir.path())) << "a folder";
}

TEST(ReadExactAt, FillsTheBufferFromTheOffsetOrFails) {
    TempDir dir;
    testing_support::write_file(dir / "file", "0123456789");
    auto file = open_file(dir / "file", OpenMode::Read);
    ASSERT_TRUE(file);
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::size_t length;
        std::optional<std::string> read;  // none: fails
    } cases[] = {
        {"from the start", 0, 4, "0123"},     {"in the middle", 3, 4, "3456"},
        {"up to the end", 6, 4, "6789"},      {"nothing at the end", 10, 0, ""},
        {"past the end", 8, 4, std::nullopt}, {"from beyond the end", 20, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        // Prefilled with '?' so bytes the read did not write would show in the comparison.
        std::string into(c.length, '?');
        const auto read =
            read_exact_at(file->get(), c.offset, {reinterpret_cast<std::uint8_t*>(into.data()), into.size()});
        EXPECT_EQ(read.has_value(), c.read.has_value()) << c.name;
        if (read && c.read) {
            EXPECT_EQ(into, *c.read) << c.name;
        } else if (!read) {
            // Every short read reports InvalidData, including one that starts beyond the end.
            EXPECT_EQ(read.error().kind, IoErrorKind::InvalidData) << c.name;
        }
    }
}

TEST(RegularFileSize, IsKnownForAFileOnly) {
    TempDir dir;
    testing_support::write_file(dir / "file", "0123456789");
    auto file = open_file(dir / "file", OpenMode::Read);
    ASSERT_TRUE(file);
    EXPECT_EQ(regular_file_size(file->get()), 10u);
#ifndef _WIN32
    // /dev/null opens fine but is not a regular file, so it has no size.
    auto device = open_file("/dev/null", OpenMode::Read);
    ASSERT_TRUE(device);
    EXPECT_EQ(regular_file_size(device->get()), std::nullopt);
#endif
}

}  // namespace
