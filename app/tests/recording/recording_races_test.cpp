// The end of a recording and the device test's claim, each held at one step by its source or by the
// recording slot's lock while another user of the call or the devices comes in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "quillmoor_lib/processing/deletion.hpp"
#include "quillmoor_lib/recording/device_test.hpp"
#include "quillmoor_lib/recording/recording.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/store/store.hpp"
#include "support/idle_recording.hpp"
#include "support/test_app.hpp"

namespace quillmoor_lib::recording {
namespace {

using namespace std::chrono_literals;
using recorder_core::store::CallId;
using testing_support::TestApp;

// Only catches a hang: every wait is for an event that comes at once.
constexpr auto hang = 30s;

// Holds the thread that reaches it once, until the test lets it go on.
class Gate {
  public:
    void hold() {
        if (!armed_.exchange(false)) {
            return;
        }
        reached_.release();
        (void)go_on_.try_acquire_for(hang);
    }
    void arm() { armed_ = true; }
    [[nodiscard]] bool wait_reached() { return reached_.try_acquire_for(hang); }
    void open() { go_on_.release(); }

  private:
    std::atomic<bool> armed_{false};
    std::binary_semaphore reached_{0};
    std::binary_semaphore go_on_{0};
};

// A discard of the call may land after the end of its recording has emptied the slot and before the row is
// completed: the row is gone, and the end neither queues the call nor shows the prompt for it.
TEST(RecordingEnd, ACallDiscardedWhileItsRecordingEndsGetsNoPrompt) {
    struct Case {
        const char* name;
        bool detected;
        std::function<void(const state::AppHandle&)> end;
    };
    const Case cases[] = {
        {"stop command", false,
         [](const state::AppHandle& app) { EXPECT_TRUE(stop_recording_command(app)); }},
        {"end of the detected call", true, [](const state::AppHandle& app) { finish_detected_call(app); }},
    };
    for (const auto& c : cases) {
        TestApp app;
        state::AppState& state = app.state();
        const CallId id =
            state.store().insert_call("teams.exe", state.wall_clock().now_local(), "", "").value();
        Gate stopping;
        state.recording().put(testing_support::idle_recording(
            app.dir() / "recordings", id, "teams.exe", c.detected, {.on_stop = [&] { stopping.hold(); }}));
        stopping.arm();
        std::jthread ending([&] { c.end(app.handle()); });
        ASSERT_TRUE(stopping.wait_reached()) << c.name;

        EXPECT_TRUE(processing::discard_call_command(app.handle(), id)) << c.name;
        app.shell().windows->clear();
        app.shell().events->clear();
        stopping.open();
        ending.join();

        EXPECT_EQ(state.store().call_by_id(id).value(), std::nullopt) << c.name;
        EXPECT_EQ(state.prompts().waiting(), 0U) << c.name;
        EXPECT_EQ(app.shell().windows->requests(), std::vector<std::string>{"hide recorder"}) << c.name;
        EXPECT_TRUE(app.shell().events->sent("call-ended").empty()) << c.name;
    }
}

// A discard of the queued call while the stop shows the prompt: its "hide prompt" reaches the shell before
// the stop's next request. The stop makes no further request to show the prompt, hides it again, and sends
// no "call-ended" for the deleted call.
TEST(RecordingEnd, ADiscardWhileThePromptIsShownEndsTheShowAndSendsNoCallEnded) {
    for (const std::string moment : {"unminimise prompt", "show prompt", "focus prompt"}) {
        TestApp app;
        state::AppState& state = app.state();
        const CallId id =
            state.store().insert_call("Manuell", state.wall_clock().now_local(), "", "").value();
        state.recording().put(testing_support::idle_recording(app.dir() / "recordings", id));
        std::atomic<bool> discarded{false};
        app.shell().windows->before_request([&](std::string_view request) {
            if (request == moment && !discarded.exchange(true)) {
                EXPECT_TRUE(processing::discard_call_command(app.handle(), id)) << moment;
            }
        });

        EXPECT_TRUE(stop_recording_command(app.handle())) << moment;

        ASSERT_TRUE(discarded) << moment;
        EXPECT_EQ(state.store().call_by_id(id).value(), std::nullopt) << moment;
        const auto requests = app.shell().windows->requests();
        const auto at = std::ranges::find(requests, moment);
        ASSERT_NE(at, requests.end()) << moment;
        EXPECT_EQ(std::vector(at + 1, requests.end()), std::vector<std::string>{"hide prompt"}) << moment;
        EXPECT_FALSE(app.shell().windows->is_visible("prompt")) << moment;
        EXPECT_TRUE(app.shell().events->sent("call-ended").empty()) << moment;
    }
}

// A refused claim tells whether a device test held the devices at the moment of the refusal, also when the
// holder has let them go before anyone looks at the refusal: the detection loop keeps a call refused for a
// test and records it after the test, and gives up one refused for anything else.
TEST(DeviceTestClaim, ARefusalTellsWhetherADeviceTestHeldTheDevicesAfterTheHolderHasGone) {
    struct Case {
        const char* name;
        state::DevicesHolder holder;
        state::AppError::Kind refusal;
    };
    for (const Case& c : {
             Case{"a device test", state::DevicesHolder::device_test, state::AppError::Kind::devices_tested},
             Case{"a recording start or an update", state::DevicesHolder::start_or_update,
                  state::AppError::Kind::devices_busy},
         }) {
        TestApp app;
        state::AppState& state = app.state();
        std::optional held(
            state.recording().claim_devices("Während einer Aufnahme ist kein Test möglich", c.holder));
        ASSERT_TRUE(*held) << c.name;

        auto start = state.recording().claim_devices("Es läuft bereits eine Aufnahme");
        held.reset();

        ASSERT_FALSE(start) << c.name;
        EXPECT_EQ(start.error().text, "Die Audiogeräte werden gerade getestet oder gestartet") << c.name;
        EXPECT_EQ(start.error().kind, c.refusal) << c.name;
        EXPECT_FALSE(state.recording().devices_claimed()) << c.name;
    }
}

// A start refused while the test is still claiming the devices sees that a test holds them.
TEST(DeviceTestClaim, AStartRefusedWhileTheTestClaimsTheDevicesSeesTheTest) {
    TestApp app;
    state::AppState& state = app.state();
    Gate levels_read;
    state.recording().put(testing_support::idle_recording(app.dir() / "recordings", 1, "Manuell", false,
                                                          {.on_failure = [&] { levels_read.hold(); }}));
    // The levels reading holds the slot's lock, where the test's claim asks whether a recording runs.
    levels_read.arm();
    std::jthread reading([&] { (void)state.recording().current_levels(1); });
    ASSERT_TRUE(levels_read.wait_reached());
    std::optional<state::AppResult<DeviceLevels>> tested;
    std::jthread testing([&] { tested = test_devices(state, app.handle().clock()); });
    const auto bound = std::chrono::steady_clock::now() + hang;
    while (!state.recording().devices_claimed() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(state.recording().devices_claimed()) << "the test has taken the devices";

    auto start = state.recording().claim_devices("Es läuft bereits eine Aufnahme");
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().kind, state::AppError::Kind::devices_tested);

    levels_read.open();
    reading.join();
    testing.join();
    ASSERT_TRUE(tested && !*tested);
    EXPECT_EQ(tested->error().text, "Während einer Aufnahme ist kein Test möglich");
    EXPECT_FALSE(state.recording().devices_claimed()) << "a refused test frees the devices";
}

TEST(DeviceTestClaim, ATestRefusedAtOnceLeavesTheDevicesToTheTestThatHoldsThem) {
    TestApp app;
    state::AppState& state = app.state();
    auto claim = state.recording().claim_devices("Während einer Aufnahme ist kein Test möglich",
                                                 state::DevicesHolder::device_test);
    ASSERT_TRUE(claim);

    auto second = test_devices(state, app.handle().clock());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "Die Audiogeräte werden gerade getestet oder gestartet");
    EXPECT_TRUE(state.recording().is_testing_devices());
}

}  // namespace
}  // namespace quillmoor_lib::recording
