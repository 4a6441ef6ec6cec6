// A kill at any moment of an installation leaves a program that starts: children install a package and
// are killed with SIGKILL at random moments; after each, the current program must run and be either the old
// or the new version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "recorder_core/update/program_install.hpp"
#include "support/update_fixture.hpp"
#include "support/whole_file.hpp"

using recorder_core::update::ProgramInstall;
using namespace std::chrono_literals;

namespace {

// Runs one installation in a child; kills it after `kill_after` unless it is none. True when it ended by
// itself with success.
bool install_in_child(const ProgramInstall& install, const std::string& package,
                      std::optional<std::chrono::microseconds> kill_after) {
    pid_t child = fork();
    if (child == 0) {
        ProgramInstall own = install;
        _exit(own.install(package, "0.5.0", "/usr/bin/quillmoor") ? 0 : 1);
    }
    if (kill_after) {
        std::this_thread::sleep_for(*kill_after);
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The version the current program reports when started, or empty when it does not start.
std::string started_version(const ProgramInstall& install, const std::filesystem::path& report) {
    std::filesystem::remove(report);
    if (std::system(install.current_program().c_str()) != 0) {
        return {};
    }
    auto text = testing_support::read_file(report);
    return text.substr(0, text.find(' '));
}

}  // namespace

TEST(InstallKill, AKillAtAnyMomentLeavesAProgramThatStarts) {
    testing_support::TempDir dir;
    setenv("QM_TEST_STARTED", (dir / "started").c_str(), 1);
    ProgramInstall install(dir / "install");
    testing_support::make_program_package(dir / "old.tar.gz", "0.4.0");
    ASSERT_TRUE(
        install.install(testing_support::read_file(dir / "old.tar.gz"), "0.4.0", "/usr/bin/quillmoor"));
    // Large enough that an installation takes a while to unpack and flush.
    testing_support::make_program_package(dir / "new.tar.gz", "0.5.0", 8 << 20);
    const std::string package = testing_support::read_file(dir / "new.tar.gz");

    // The old version is made current again after every finished installation, so each round starts alike.
    auto make_old_current = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir / "install/versions")) {
            if (entry.path().filename().string().starts_with("0.4.0-")) {
                std::filesystem::remove(dir / "install/current");
                std::filesystem::create_directory_symlink(
                    std::filesystem::path("versions") / entry.path().filename(), dir / "install/current");
            }
        }
    };
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(install_in_child(install, package, std::nullopt));
    const auto one_install =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(started_version(install, dir / "started"), "0.5.0");
    make_old_current();

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::int64_t> moment(0, one_install.count() * 12 / 10);
    int old_seen = 0;
    int new_seen = 0;
    for (int round = 0; round < 40; ++round) {
        install_in_child(install, package, std::chrono::microseconds(moment(random)));
        std::string version = started_version(install, dir / "started");
        ASSERT_TRUE(version == "0.4.0" || version == "0.5.0") << "round " << round << ": '" << version << "'";
        (version == "0.4.0" ? old_seen : new_seen) += 1;
        make_old_current();
    }
    // What the kills left behind goes with the next installation.
    ASSERT_TRUE(install_in_child(install, package, std::nullopt));
    EXPECT_EQ(started_version(install, dir / "started"), "0.5.0");
    std::size_t folders = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "install/versions")) {
        ++folders;
    }
    EXPECT_LE(folders, 2u);  // the current one and the one it replaced
    RecordProperty("one_installation_microseconds", static_cast<int>(one_install.count()));
    RecordProperty("killed_before_switch", old_seen);
    RecordProperty("killed_after_switch", new_seen);
}
