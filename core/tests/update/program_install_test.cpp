/*
 * Tests ProgramInstall against an install root inside a temporary folder. Packages are built from
 * entry specs with make_package, read back as bytes and passed to install together with a version
 * and the path of the running program. A successful install unpacks into a new folder under
 * versions, whose name starts with the version, and points the relative current link at it. A
 * refused install must leave current and the list of version folders exactly as they were.
 * Leftovers of earlier installs are removed, except the folder that was current and the one
 * holding the running program.
 */
#include "recorder_core/update/program_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "support/whole_file.hpp"

using recorder_core::update::ProgramInstall;
namespace fs = std::filesystem;

namespace {

// The spec gives the entry's kind, path and content. The escaped \n becomes a real line break in
// the unpacked file, and exec makes the file executable with mode 0755, as the first test expects.
const std::string program = "exec:bin/quillmoor=#!/bin/sh\\necho hi";

class ProgramInstallTest : public ::testing::Test {
  protected:
    // This writes to one fixed archive path and reads it back, so each call replaces the previous
    // package.
    std::string package(const std::vector<std::string>& entries) {
        testing_support::make_package(dir / "package.tar.gz", entries);
        return testing_support::read_file(dir / "package.tar.gz");
    }

    // The version folders there are now.
    std::vector<std::string> versions() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root / "versions")) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator yields entries in no set order, so the names are sorted to make them
        // comparable with expected lists.
        std::ranges::sort(names);
        return names;
    }

    testing_support::TempDir dir;
    fs::path root = dir / "install";
    ProgramInstall install{root};
};

}  // namespace

TEST_F(ProgramInstallTest, MakesTheUnpackedPackageCurrent) {
    // The link lib/run is resolved from lib, so ../bin/quillmoor reaches the program, and reading
    // it through current gives the program's text.
    auto folder = install.install(
        package({program, "file:share/notes.txt=Hallo", "link:lib/run=../bin/quillmoor", "dir:empty"}),
        "0.5.0", "/usr/bin/quillmoor");
    ASSERT_TRUE(folder) << folder.error().text;
    EXPECT_EQ(folder->parent_path(), root / "versions");
    EXPECT_TRUE(folder->filename().string().starts_with("0.5.0-"));
    // current holds a relative target, versions/<folder>, and not an absolute path.
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions") / folder->filename());
    EXPECT_EQ(testing_support::read_file(install.current_program()), "#!/bin/sh\necho hi");
    EXPECT_EQ(testing_support::read_file(root / "current/lib/run"), "#!/bin/sh\necho hi");
    EXPECT_EQ(testing_support::read_file(root / "current/share/notes.txt"), "Hallo");
    struct stat info {};
    ASSERT_EQ(::stat(install.current_program().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(ProgramInstallTest, RefusesHarmfulPackagesAndKeepsTheCurrentVersion) {
    // This first install sets the current version that every refused case below must leave
    // untouched.
    auto first = install.install(package({program}), "0.4.0", "/usr/bin/quillmoor");
    ASSERT_TRUE(first);
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        const char* error_part;
    };
    // The link cases include a chain: here points to the package root, so here/../x leaves the
    // package. A file under a linked folder is refused whichever entry comes first. Errors are
    // matched by substring because the full text can carry more detail.
    const Case cases[] = {
        {"absolute path", {program, "file:/tmp/qm-update-escape=x"}, "Pfad außerhalb des Pakets"},
        {"parent folder", {program, "file:../escape=x"}, "Pfad außerhalb des Pakets"},
        {"parent inside a path", {program, "file:bin/../../escape=x"}, "Pfad außerhalb des Pakets"},
        {"link upwards", {program, "link:up=../.."}, "Verknüpfung nach außerhalb des Pakets"},
        {"absolute link", {program, "link:etc=/etc"}, "Verknüpfung nach außerhalb des Pakets"},
        {"link beyond a link", {program, "link:here=.", "link:out=here/../x"}, "Verknüpfung nach außerhalb"},
        {"file through a link", {program, "link:lib=bin", "file:lib/x=y"}, "Pfad durch eine Verknüpfung"},
        {"file through a later link",
         {program, "file:lib/x=y", "link:lib=bin"},
         "Pfad durch eine Verknüpfung"},
        {"device", {program, "device:dev/null"}, "Gerätedatei oder anderer Sondertyp"},
        {"named pipe", {program, "fifo:pipe"}, "Gerätedatei oder anderer Sondertyp"},
        {"hard link", {program, "hardlink:copy=bin/quillmoor"}, "harte Verknüpfung"},
        {"twice the same file", {program, program}, "doppelter Eintrag"},
        {"no program", {"file:bin/readme=x"}, "kein ausführbares Programm bin/quillmoor"},
        {"program not executable", {"file:bin/quillmoor=x"}, "kein ausführbares Programm bin/quillmoor"},
    };
    for (const auto& c : cases) {
        auto installed = install.install(package(c.entries), "0.5.0", "/usr/bin/quillmoor");
        ASSERT_FALSE(installed) << c.name;
        EXPECT_NE(installed.error().text.find(c.error_part), std::string::npos)
            << c.name << ": " << installed.error().text;
        // A refused install must leave no folder behind, so a partly unpacked version is gone
        // afterwards.
        EXPECT_EQ(fs::read_symlink(root / "current").filename(), first->filename()) << c.name;
        EXPECT_EQ(versions(), std::vector<std::string>{first->filename().string()}) << c.name;
    }
    // None of the escape targets may exist after the refusals, whether absolute or relative to the
    // temporary folder or the root.
    EXPECT_FALSE(fs::exists("/tmp/qm-update-escape"));
    EXPECT_FALSE(fs::exists(dir / "escape"));
    EXPECT_FALSE(fs::exists(root / "escape"));

    auto broken = install.install("not a package", "0.5.0", "/usr/bin/quillmoor");
    ASSERT_FALSE(broken);
    // Bytes that are no archive give a fixed prefix followed by the unpacker's own message.
    EXPECT_TRUE(broken.error().text.starts_with("das Paket kann nicht entpackt werden: "))
        << broken.error().text;
    // A version text that contains a path must be refused before any folder is made.
    auto bad_version = install.install(package({program}), "../0.5.0", "/usr/bin/quillmoor");
    ASSERT_FALSE(bad_version);
    EXPECT_EQ(versions(), std::vector<std::string>{first->filename().string()});
}

TEST_F(ProgramInstallTest, RemovesWhatEarlierInstallationsLeftButTheCurrentAndTheRunningVersion) {
    auto running = install.install(package({program}), "0.4.0", "/usr/bin/quillmoor");
    // The running program is inside the first install, so that folder stays in use while 0.5.0
    // becomes current.
    auto current = install.install(package({program}), "0.5.0", *running / "bin/quillmoor");
    ASSERT_TRUE(running && current);
    // An empty folder made by hand stands for an install that stopped halfway; the next install
    // must remove it.
    fs::create_directories(root / "versions/0.6.0-interrupted/bin");
    auto next = install.install(package({program}), "0.6.0", *running / "bin/quillmoor");
    ASSERT_TRUE(next);
    // After the third install, the running folder, the folder that was current before it and the
    // new folder remain.
    std::vector<std::string> expected{running->filename().string(), current->filename().string(),
                                      next->filename().string()};
    std::ranges::sort(expected);
    EXPECT_EQ(versions(), expected);
}
