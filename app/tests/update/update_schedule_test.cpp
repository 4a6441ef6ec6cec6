// The update schedule and check: the due rule, the failure back-off in virtual time, the outcomes with their
// log records, the pending update and "update-available".
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "quillmoor_lib/update/update_check.hpp"
#include "quillmoor_lib/update/update_commands.hpp"
#include "quillmoor_lib/update/update_status.hpp"
#include "recorder_core/update/self_updater.hpp"
#include "support/capture_sink.hpp"
#include "support/scripted_updater.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "support/whole_file.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::update;
using namespace std::chrono_literals;
using recorder_core::date_time::Instant;
using recorder_core::update::UpdateError;
using testing_support::release_of;
using testing_support::ScriptedUpdater;

// The logger target whose records the capture sink is read for: both the check outcomes and the
// version-memo warnings are logged under it.
constexpr std::string_view log_target = "quillmoor_lib::updater";

// A monotonic clock whose sleeps pass at once and move the test's wall clock along; it stops the loop once
// `limit` has passed.
class WallLinkedClock final : public recorder_core::runtime::Clock {
  public:
    WallLinkedClock(testing_support::ManualWallClock& wall, std::stop_source stop, duration limit)
        : wall_(wall), stop_(std::move(stop)), limit_(limit) {}
    // Virtual monotonic time is just the total slept so far. It starts at the clock's epoch and
    // only moves when the schedule sleeps.
    time_point now() const override { return time_point(slept_); }
    // Each sleep advances the shared manual wall clock by the same length, so the due rule, which
    // reads wall time, sees the wait pass at once. The stop token passed in is ignored. Once the
    // total reaches `limit_`, the clock requests stop itself and returns false.
    bool sleep_for(duration length, std::stop_token) override {
        slept_ += length;
        wall_.advance(length);
        if (slept_ >= limit_) {
            stop_.request_stop();
        }
        return !stop_.stop_requested();
    }

  private:
    testing_support::ManualWallClock& wall_;
    std::stop_source stop_;
    duration limit_;
    duration slept_{};
};

class UpdateScheduleTest : public ::testing::Test {
  protected:
    // Reads the same manual wall clock that `WallLinkedClock` advances, so check times and
    // `last_check` can be compared with it.
    Instant wall_now() { return app.wall_clock().now_local().instant; }

    testing_support::TestApp app;
    std::shared_ptr<ScriptedUpdater> updater = std::make_shared<ScriptedUpdater>();
    // Version 0.4.0 and a restart that always succeeds, so no test here restarts anything.
    std::shared_ptr<Updates> updates =
        std::make_shared<Updates>(Updates::Parts{.updater = updater, .app_version = "0.4.0", .restart = [] {
                                                     return std::expected<void, std::string>();
                                                 }});
};

}  // namespace

// A check is due when the time since `last_check` reaches the interval for its failure count: 0
// failures wait 6 h, 1 waits 60 s, 2 wait 300 s, 3 wait 1800 s, and 4 or more wait 6 h again. A
// fraction short of the interval is not enough (21599.999 s is not due). A negative elapsed time,
// from a clock set back, is due.
TEST_F(UpdateScheduleTest, ACheckIsDueByTheIntervalOfItsFailuresInWholeSeconds) {
    const Instant last{std::chrono::sys_days{std::chrono::December / 1 / 2026}};
    struct Case {
        const char* name;
        std::optional<Instant> last_check;
        std::uint32_t failures;
        std::chrono::nanoseconds since;
        bool due;
    };
    const Case cases[] = {
        {"never checked", std::nullopt, 0, 0s, true},
        {"6 h not yet over", last, 0, 21599s + 999ms, false},
        {"6 h over", last, 0, 21600s, true},
        {"1 failure: 1 min", last, 1, 60s, true},
        {"1 failure: 59.9 s", last, 1, 59s + 900ms, false},
        {"2 failures: 5 min", last, 2, 300s, true},
        {"2 failures: 299 s", last, 2, 299s, false},
        {"3 failures: 30 min", last, 3, 1800s, true},
        {"3 failures: 1799 s", last, 3, 1799s, false},
        {"4 failures: 6 h again", last, 4, 1800s, false},
        {"many failures: 6 h", last, std::numeric_limits<std::uint32_t>::max(), 21600s, true},
        {"clock set back", last, 0, -1s, true},
    };
    for (const auto& c : cases) {
        // Only the schedule state feeds the rule; no updater is called.
        updates->schedule.state = {c.last_check, c.failures};
        EXPECT_EQ(update_check_due(updates->schedule, last + c.since), c.due) << c.name;
    }
}

// Traced: the first check runs at 0 s because the schedule never checked. The failures then push
// the next check to 0+60, 60+300, 360+1800 and 2160+21600 s. The fifth check succeeds, resetting
// the interval to 6 h from its start, so it runs at 23760 and 45360 s.
TEST_F(UpdateScheduleTest, FailedChecksAreRetriedAfterOneFiveAndThirtyMinutesThenEverySixHours) {
    for (int failure = 0; failure < 4; ++failure) {
        updater->queue_check(std::unexpected(UpdateError{"Netzwerkfehler: nicht erreichbar"}));
    }
    const Instant start = wall_now();
    std::vector<std::chrono::seconds> checked_at;
    // Records each check's wall time since `start`, floored to whole seconds.
    updater->set_on_check(
        [&] { checked_at.push_back(std::chrono::floor<std::chrono::seconds>(wall_now() - start)); });

    std::stop_source stop;
    auto parts = app.parts();
    // The next check after 45360 s would fall at 66960 s, beyond the 50000 s limit, so exactly six
    // checks run before the clock stops the loop.
    parts.clock = std::make_shared<WallLinkedClock>(app.wall_clock(), stop, 50000s);
    // Runs on this thread and returns once the clock has requested stop.
    run_update_schedule(state::AppHandle(parts), updates, stop.get_token());

    // Four failures, then a success at 23760 s, and the next check 6 hours after that one's start.
    EXPECT_EQ(checked_at, (std::vector<std::chrono::seconds>{0s, 60s, 360s, 2160s, 23760s, 45360s}));
    // The updater was last called with a 30 s timeout.
    EXPECT_EQ(updater->last_check_timeout(), 30s);
    EXPECT_EQ(updates->schedule.state.failures, 0u);
}

TEST_F(UpdateScheduleTest, OutcomesWithTheirLogRecordsAndTheBookkeeping) {
    testing_support::CaptureSink log;
    updater->queue_check(std::unexpected(UpdateError{"der Server antwortete mit HTTP 500"}));
    updater->queue_check(std::optional(release_of("0.5.0")));
    updater->queue_check(std::nullopt);

    // `false` marks an attempt that is not scheduled, which runs whatever the due rule says. Even
    // a failed check counts one failure and sets `last_check` to the current wall time.
    auto failed = attempt_update_check(app.handle(), *updates, false);
    EXPECT_EQ(
        json_text(*failed),
        R"({"status":"error","message":"Update-Prüfung fehlgeschlagen: der Server antwortete mit HTTP 500"})");
    EXPECT_EQ(updates->schedule.state.failures, 1u);
    EXPECT_EQ(updates->schedule.state.last_check, wall_now());

    // A scheduled attempt that is not due runs nothing.
    EXPECT_EQ(attempt_update_check(app.handle(), *updates, true), std::nullopt);
    EXPECT_EQ(updater->checks(), 1);

    // Only 10 s pass, still short of the one-minute back-off; the attempts below run anyway
    // because they are not scheduled.
    app.wall_clock().advance(10s);
    auto found = attempt_update_check(app.handle(), *updates, false);
    EXPECT_EQ(json_text(*found), R"({"status":"available","version":"0.5.0"})");
    EXPECT_EQ(updates->schedule.state.failures, 0u);

    auto none = attempt_update_check(app.handle(), *updates, false);
    EXPECT_EQ(json_text(*none), R"({"status":"none"})");
    // Nothing found: the earlier update stays pending.
    EXPECT_EQ(get_update(app.handle(), *updates), (UpdateInfo{"0.5.0", true}));

    // Each outcome writes exactly one info record, in the order of the checks.
    EXPECT_EQ(log.messages(log_target, spdlog::level::info),
              (std::vector<std::string>{"update check failed: der Server antwortete mit HTTP 500",
                                        "update available: 0.5.0", "no update available"}));
    // Only the check that found a version sent an event, to every window ("*"); the failure and
    // the empty result sent none.
    EXPECT_EQ(app.shell().events->sent("update-available"),
              (std::vector<testing_support::SentEvent>{
                  {"*", "update-available", R"({"version":"0.5.0","can_install":true})"}}));
}

TEST_F(UpdateScheduleTest, FailuresSaturateInsteadOfWrapping) {
    updates->schedule.state.failures = std::numeric_limits<std::uint32_t>::max();
    updater->queue_check(std::unexpected(UpdateError{"Zeitüberschreitung"}));
    (void)attempt_update_check(app.handle(), *updates, false);
    // A failure at the top of the counter leaves it there instead of wrapping to zero.
    EXPECT_EQ(updates->schedule.state.failures, std::numeric_limits<std::uint32_t>::max());
}

TEST_F(UpdateScheduleTest, AnUpdateFoundAgainIsAnnouncedAgainAndWhileBusyCannotBeInstalled) {
    updater->queue_check(std::optional(release_of("0.5.0")));
    updater->queue_check(std::optional(release_of("0.5.0")));
    (void)attempt_update_check(app.handle(), *updates, false);
    {
        // Holding the recording devices makes the app busy until `devices` goes out of scope at
        // the end of the block.
        auto devices = app.state().recording().claim_devices("Es läuft bereits eine Aufnahme");
        ASSERT_TRUE(devices);
        (void)attempt_update_check(app.handle(), *updates, false);
        EXPECT_EQ(get_update(app.handle(), *updates), (UpdateInfo{"0.5.0", false}));
    }
    // No new check ran, yet after the claim ends `get_update` reports true: it reads the busy
    // state when called, not from the last event.
    EXPECT_EQ(get_update(app.handle(), *updates), (UpdateInfo{"0.5.0", true}));
    EXPECT_EQ(app.shell().events->sent("update-available"),
              (std::vector<testing_support::SentEvent>{
                  {"*", "update-available", R"({"version":"0.5.0","can_install":true})"},
                  {"*", "update-available", R"({"version":"0.5.0","can_install":false})"}}));
}

// The settings and the main window's banner agree: the program's own updater, run from anywhere but its
// per-user installation (as this test is), still installs into that installation and restarts from there.
TEST_F(UpdateScheduleTest, EveryRunCanUpdateItself) {
    testing_support::TempDir dir;
    // A real `SelfUpdater` whose install root is a folder that does not exist, with the test
    // binary as the running executable.
    auto program = std::make_shared<Updates>(Updates::Parts{
        .updater = std::make_shared<recorder_core::update::SelfUpdater>(
            recorder_core::update::SelfUpdaterConfig{
                .running_version = "0.4.0",
                .install_root = dir / "program",
                .running_executable = recorder_core::update::running_executable(),
            },
            nullptr),
        .app_version = "0.4.0",
        .restart = [] { return std::expected<void, std::string>(); },
    });
    commands::CommandTable commands;
    add_update_commands(commands, program);
    // Command results are JSON text, hence the bare `true`.
    EXPECT_EQ(commands.call(app.handle(), "can_self_update"), "true");
}

TEST_F(UpdateScheduleTest, TheCommandsOfTheUpdater) {
    commands::CommandTable commands;
    add_update_commands(commands, updates);
    // Before any check finds a version, `get_update` answers JSON `null`.
    EXPECT_EQ(commands.call(app.handle(), "get_update"), "null");
    EXPECT_EQ(commands.call(app.handle(), "get_app_version"), R"("0.4.0")");
    EXPECT_EQ(commands.call(app.handle(), "can_self_update"), "true");

    // A forced check always runs, however recently the last one did.
    updater->queue_check(std::optional(release_of("0.5.0")));
    EXPECT_EQ(commands.call(app.handle(), "check_for_update_now"),
              R"({"status":"available","version":"0.5.0"})");
    // The second forced check runs straight after the first and finds nothing; the updater count
    // of 2 shows both ran.
    EXPECT_EQ(commands.call(app.handle(), "check_for_update_now"), R"({"status":"none"})");
    EXPECT_EQ(updater->checks(), 2);
    EXPECT_EQ(commands.call(app.handle(), "get_update"), R"({"version":"0.5.0","can_install":true})");
}

TEST_F(UpdateScheduleTest, AForcedCheckWaitsForTheRunningScheduledOne) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    bool first = true;
    // Only the first check blocks: `std::exchange` flips `first` to false, then that check waits
    // until `release` is set.
    updater->set_on_check([&] {
        if (std::exchange(first, false)) {
            entered.set_value();
            released.wait();
        }
    });
    // Due at once because the schedule never checked; it blocks inside the updater hook.
    std::jthread scheduled([&] { (void)attempt_update_check(app.handle(), *updates, true); });
    // Ensures the scheduled check holds the updater before the forced one starts.
    entered.get_future().wait();
    auto forced =
        std::async(std::launch::async, [&] { return attempt_update_check(app.handle(), *updates, false); });
    // After 50 ms the forced attempt is still waiting, so it did not run beside the scheduled one.
    EXPECT_EQ(forced.wait_for(50ms), std::future_status::timeout);  // held behind the scheduled check
    release.set_value();
    EXPECT_EQ(forced.get(), (UpdateCheckStatus{UpdateCheckStatus::Kind::none, {}}));
    scheduled.join();
    // The forced check ran after the scheduled one ended, rather than being dropped.
    EXPECT_EQ(updater->checks(), 2);
}

TEST(VersionMemo, TellsWhetherTheVersionChangedSinceTheLastStart) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        bool changed;
        const char* afterwards;
    };
    const Case cases[] = {
        {"first start", std::nullopt, true, "0.4.0"},
        {"same version", "0.4.0", false, "0.4.0"},
        {"same version with a line end and blanks", " 0.4.0\n", false, " 0.4.0\n"},
        {"another version", "0.3.9", true, "0.4.0"},
        {"not UTF-8", std::string("0.4.0\xff"), true, "0.4.0"},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir;
        // The `config` folder exists only when a case writes content, so the first-start case also
        // shows the folder being created.
        auto memo = dir / "config" / "last-version";
        if (c.content) {
            std::filesystem::create_directories(memo.parent_path());
            std::ofstream(memo, std::ios::binary) << *c.content;
        }
        // Surrounding blanks and a line end still match 0.4.0 and leave the file as it was. Any
        // other content, including bytes that are not UTF-8, counts as changed and is replaced by
        // the bare version.
        EXPECT_EQ(remember_app_version(memo, "0.4.0"), c.changed) << c.name;
        EXPECT_EQ(testing_support::read_file(memo), c.afterwards) << c.name;
    }
}

TEST(VersionMemo, AnUnreadableOrUnwritablePlaceCountsAsChangedAndIsLogged) {
    testing_support::TempDir dir;
    testing_support::CaptureSink log;
    // The memo is a folder: it cannot be read as text, nor replaced by a file.
    std::filesystem::create_directories(dir / "last-version");
    EXPECT_TRUE(remember_app_version(dir / "last-version", "0.4.0"));
    // The configuration folder cannot be made (a file is in its way): nothing is written.
    std::ofstream(dir / "blocked") << "x";
    EXPECT_TRUE(remember_app_version(dir / "blocked" / "config" / "last-version", "0.4.0"));
    auto warnings = log.messages(log_target, spdlog::level::warn);
    // Each of the two failures logs exactly one warning.
    ASSERT_EQ(warnings.size(), 2u);
    for (const auto& warning : warnings) {
        EXPECT_TRUE(warning.starts_with("could not remember the app version: ")) << warning;
    }
}
