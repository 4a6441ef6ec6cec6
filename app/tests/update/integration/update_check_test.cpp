// Checks with the program's self-updater against the update server stand-in over HTTPS: the outcome, its log
// record, the pending update and "update-available" for each answer the server can give.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quillmoor_lib/update/update_check.hpp"
#include "quillmoor_lib/update/update_status.hpp"
#include "recorder_core/update/self_updater.hpp"
#include "support/capture_sink.hpp"
#include "support/test_app.hpp"
#include "support/update_fixture.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::update;
using namespace std::chrono_literals;

}  // namespace

TEST(UpdateCheck, EachAnswerOfTheServerWithItsOutcomeLogPendingUpdateAndEvent) {
    testing_support::TempDir dir;
    testing_support::UpdateServer server;
    testing_support::SigningKey key(dir / "key");
    testing_support::TestApp app;
    // The 1 s check_timeout bounds every check below, and the time-out case depends on it.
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
        .restart = [] { return std::expected<void, std::string>(); },
        .check_timeout = 1s,
    });
    // Builds a route table whose /latest.json answers a manifest naming `version` and a package
    // URL on the same server; braces are doubled because fmt reads single braces as fields.
    auto manifest = [&](std::string_view version) {
        return fmt::format(
            R"({{"/latest.json":{{"body":"{{\"version\":\"{}\",\"url\":\"{}\",\"signature\":\"S\"}}"}}}})",
            version, server.url("/p.tar.gz"));
    };
    struct Case {
        const char* name;
        std::string routes;
        const char* outcome;
        const char* log;
        const char* pending;  // get_update afterwards
        std::size_t events;   // "update-available" so far
    };
    // The pending update left by the newer-version case; the later cases find no update or fail,
    // so they leave it in place and expect this same text.
    const std::string found = R"({"version":"0.5.0","can_install":true})";
    // The cases run in order against one app and one Updates, so the pending update, the event
    // count and the failure count carry over from case to case.
    const Case cases[] = {
        {"no update (204)", R"({"/latest.json":{"status":204}})", R"({"status":"none"})",
         "no update available", "null", 0},
        {"a newer version", manifest("0.5.0"), R"({"status":"available","version":"0.5.0"})",
         "update available: 0.5.0", found.c_str(), 1},
        {"the same version", manifest("0.4.0"), R"({"status":"none"})", "no update available", found.c_str(),
         1},
        {"an older version", manifest("0.3.0"), R"({"status":"none"})", "no update available", found.c_str(),
         1},
        {"a server error", R"({"/latest.json":{"status":500,"body":"x"}})",
         R"({"status":"error","message":"Update-Prüfung fehlgeschlagen: der Server antwortete mit HTTP 500"})",
         "update check failed: der Server antwortete mit HTTP 500", found.c_str(), 1},
        {"a malformed manifest", R"({"/latest.json":{"body":"{\"version\""}})",
         R"({"status":"error","message":"Update-Prüfung fehlgeschlagen: ungültiges Update-Manifest: kein JSON"})",
         "update check failed: ungültiges Update-Manifest: kein JSON", found.c_str(), 1},
        {"a time-out", R"({"/latest.json":{"delay":4,"status":204}})",
         R"({"status":"error","message":"Update-Prüfung fehlgeschlagen: Zeitüberschreitung"})",
         "update check failed: Zeitüberschreitung", found.c_str(), 1},
    };
    for (const auto& c : cases) {
        // A fresh capture sink per case, so each case's expected log holds only its own single
        // info record.
        testing_support::CaptureSink log;
        server.set_routes(c.routes);
        auto outcome = attempt_update_check(app.handle(), updates, false);
        // Even a failing check answers a value, whose status is "error", so the outcome must be
        // present in every case.
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(json_text(*outcome), c.outcome) << c.name;
        EXPECT_EQ(log.messages("quillmoor_lib::updater", spdlog::level::info),
                  std::vector<std::string>{c.log})
            << c.name;
        auto pending = get_update(app.handle(), updates);
        EXPECT_EQ(pending ? json_text(*pending) : "null", c.pending) << c.name;
        // Counts every "update-available" sent so far: only the newer-version case sends one, and
        // the same, older and failing cases add none.
        EXPECT_EQ(app.shell().events->sent("update-available").size(), c.events) << c.name;
    }
    // 3 matches the three failing checks (server error, malformed manifest, time-out), which are
    // also the last three in a row.
    EXPECT_EQ(updates.schedule.state.failures, 3u);
}
