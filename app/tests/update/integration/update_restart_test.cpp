// The whole installation in a child process, against the update server stand-in over HTTPS with a package
// signed by a key made here: the check finds the update, install_update downloads, verifies and installs it,
// and the restart replaces the child with the new version, which reports itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/update/restart.hpp"
#include "quillmoor_lib/update/update_check.hpp"
#include "quillmoor_lib/update/update_install.hpp"
#include "recorder_core/update/program_install.hpp"
#include "recorder_core/update/self_updater.hpp"
#include "support/test_app.hpp"
#include "support/update_fixture.hpp"
#include "support/whole_file.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::update;

// Runs in the forked child: ends the child with 0 only through the restart, else with a message on stderr.
[[noreturn]] void install_and_restart(const testing_support::UpdateServer& server,
                                      const std::string& public_key,
                                      const std::filesystem::path& install_root) {
    // The child builds its own TestApp after the fork, with its own fresh temporary folder, store
    // and settings.
    testing_support::TestApp app;
    auto updater = std::make_shared<recorder_core::update::SelfUpdater>(
        recorder_core::update::SelfUpdaterConfig{
            .endpoint = server.url("/latest.json"),
            .public_key = public_key,
            .running_version = "0.4.0",
            .install_root = install_root,
            .running_executable = recorder_core::update::running_executable(),
        },
        server.client());
    // These arguments go to the restart; the parent expects the new version to report them in the
    // started file as "0.5.0 --autostart".
    const std::vector<std::string> arguments{"--autostart"};
    Updates updates(Updates::Parts{
        .updater = updater,
        .app_version = "0.4.0",
        .restart = [updater, arguments] { return restart_into(updater->program_to_restart(), arguments); },
    });
    auto found = attempt_update_check(app.handle(), updates, false);
    // Exit code 2 marks a check that failed or found nothing, and 3 a return from install_update;
    // only a restart that replaces the process can end the child with 0.
    if (!found || found->kind != UpdateCheckStatus::Kind::available) {
        std::fprintf(stderr, "no update found: %s\n", found ? found->text.c_str() : "");
        // _exit rather than exit, so the forked child runs neither atexit handlers nor static
        // destructors it copied from the parent.
        _exit(2);
    }
    auto installed = install_update(app.handle(), updates);
    // Reaching this line means no restart replaced the process; a successful install_update prints
    // an empty text here.
    std::fprintf(stderr, "install_update returned: %s\n", installed ? "" : installed.error().c_str());
    _exit(3);
}

}  // namespace

TEST(UpdateRestart, TheRestartedProgramIsTheNewVersion) {
    testing_support::TempDir dir;
    testing_support::UpdateServer server;
    testing_support::SigningKey key(dir / "key");
    auto package = server.root() / "quillmoor-0.5.0.tar.gz";
    testing_support::make_program_package(package, "0.5.0", 3 << 20);
    // The manifest lists the package for linux-x86_64 with a signature made over the package
    // together with the text "version:0.5.0".
    testing_support::write_file(
        server.root() / "latest.json",
        R"({"version":"0.5.0","notes":"Neu","pub_date":"2026-12-13T12:00:00Z","platforms":{"linux-x86_64":{"url":")" +
            server.url("/quillmoor-0.5.0.tar.gz") + R"(","signature":")" +
            key.sign(package, "version:0.5.0") + R"("}}})");
    // Set before the fork, so the child and the program it restarts into both inherit the path of
    // the file where a started program reports its version and arguments.
    setenv("QM_TEST_STARTED", (dir / "started").c_str(), 1);

    // The install runs in a child because a successful restart replaces the calling process, which
    // here would be the test runner itself.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        install_and_restart(server, key.public_key_text(), dir / "install");
    }
    int status = 0;
    // WIFEXITED rejects a child killed by a signal, and exit code 0 can only come from the
    // restarted program.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The same process, replaced: the new version with the arguments of the old start.
    EXPECT_EQ(testing_support::read_file(dir / "started"), "0.5.0 --autostart\n");
    // The current link is relative and points into the versions folder, so the version installed
    // there is now current.
    EXPECT_EQ(std::filesystem::read_symlink(dir / "install/current").parent_path(), "versions");
}

TEST(UpdateRestart, UntrustedPackagesAreNeverInstalledAndTheRunningVersionStillStarts) {
    testing_support::TempDir dir;
    testing_support::UpdateServer server;
    testing_support::SigningKey key(dir / "key");
    testing_support::SigningKey other_key(dir / "other-key");
    setenv("QM_TEST_STARTED", (dir / "started").c_str(), 1);
    // Version 0.4.0 is installed first, so each case can show that it still starts after a refused
    // package.
    recorder_core::update::ProgramInstall install(dir / "install");
    testing_support::make_program_package(dir / "old.tar.gz", "0.4.0");
    ASSERT_TRUE(
        install.install(testing_support::read_file(dir / "old.tar.gz"), "0.4.0", "/usr/bin/quillmoor"));

    auto package = server.root() / "quillmoor-0.5.0.tar.gz";
    testing_support::make_program_package(package, "0.5.0");
    // Another package of the same version; a signature made over it is well formed but does not
    // match the package the server serves.
    testing_support::make_program_package(dir / "other.tar.gz", "0.5.0", 1000);
    struct Case {
        const char* name;
        std::string signature;
        std::string routes;
        const char* answer_start;
    };
    const Case cases[] = {
        {"a bad signature", key.sign(dir / "other.tar.gz", "version:0.5.0"), "{}",
         "Download fehlgeschlagen: die Signatur des Pakets ist ungültig"},
        {"a truncated download", key.sign(package, "version:0.5.0"),
         R"({"/quillmoor-0.5.0.tar.gz":{"truncate":200}})", "Download fehlgeschlagen: Netzwerkfehler: "},
        {"signed with another key", other_key.sign(package, "version:0.5.0"), "{}",
         "Download fehlgeschlagen: das Paket ist mit einem anderen Schlüssel signiert"},
    };
    testing_support::TestApp app;
    int restarts = 0;
    Updates updates(Updates::Parts{
        .updater = std::make_shared<recorder_core::update::SelfUpdater>(
            recorder_core::update::SelfUpdaterConfig{
                .endpoint = server.url("/latest.json"),
                .public_key = key.public_key_text(),
                .running_version = "0.4.0",
                .install_root = dir / "install",
                .running_executable = "/usr/bin/quillmoor",
            },
            server.client()),
        .app_version = "0.4.0",
        .restart =
            [&restarts] {
                ++restarts;
                return std::expected<void, std::string>();
            },
    });
    // One app and one Updates serve all cases; each case sets the pending release itself with its
    // own signature, so an earlier case cannot leave its signature behind.
    for (const auto& c : cases) {
        server.set_routes(c.routes);
        updates.pending.update = recorder_core::update::Release{
            "0.5.0", "", std::nullopt, server.url("/quillmoor-0.5.0.tar.gz"), c.signature};
        auto answer = install_update(app.handle(), updates);
        // A refused package must make install_update fail before any restart, so `restarts` stays
        // 0.
        ASSERT_FALSE(answer) << c.name;
        EXPECT_TRUE(answer.error().starts_with(c.answer_start)) << c.name << ": " << answer.error();
        EXPECT_EQ(restarts, 0) << c.name;
        // The current program must still start 0.4.0; it was started with no arguments, hence the
        // space before the newline.
        ASSERT_EQ(std::system(install.current_program().c_str()), 0) << c.name;
        EXPECT_EQ(testing_support::read_file(dir / "started"), "0.4.0 \n") << c.name;
    }
}
