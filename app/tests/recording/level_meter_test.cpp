#include "quillmoor_lib/recording/level_meter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "support/idle_recording.hpp"
#include "support/test_app.hpp"
#include "support/virtual_clock.hpp"

using namespace std::chrono_literals;
using testing_support::ManualClock;
using testing_support::TestApp;

namespace {

constexpr recorder_core::store::CallId call = 7;

// A recording whose meter runs beside the test on a clock that the test moves.
struct MeteredRecording : testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    TestApp app{std::nullopt, {.clock = clock}};
    std::size_t sleeps = 0;
    std::jthread meter;

    void start() {
        app.state().recording().put(testing_support::idle_recording(app.dir() / "recordings", call));
        meter = std::jthread([this](std::stop_token stop) {
            quillmoor_lib::recording::run_level_meter(app.handle(), call, stop);
        });
        next_sleep();
    }
    // Waits until the meter has begun its next sleep, so all it did before has been done.
    void next_sleep() { ASSERT_TRUE(clock->wait_for_sleeps(++sleeps)); }
    std::size_t levels_sent() const { return app.shell().events->sent("levels").size(); }
};

TEST_F(MeteredRecording, SendsTheLevelsToTheShownWindowsEveryTenthOfASecond) {
    start();
    for (std::size_t tick = 1; tick <= 3; ++tick) {
        clock->advance(100ms);
        next_sleep();
        EXPECT_EQ(levels_sent(), tick);
    }
    EXPECT_EQ(app.shell().events->sent("levels").back().receivers, "shown");
    auto ended = app.state().recording().take();
    clock->advance(100ms);
    meter.join();  // the recording is gone: the meter ends at its next look
    EXPECT_EQ(levels_sent(), 3u);
}

TEST_F(MeteredRecording, WithNoWindowShownLooksOnceASecondAndAWindowShownGetsTheLevelsAtOnce) {
    app.shell().events->set_window_shown(false);
    start();
    clock->advance(1s);
    next_sleep();
    EXPECT_EQ(levels_sent(), 0u) << "nobody would draw them";

    app.shell().events->set_window_shown(true);  // without the clock moving
    next_sleep();
    EXPECT_EQ(levels_sent(), 1u);
    clock->advance(100ms);
    next_sleep();
    EXPECT_EQ(levels_sent(), 2u) << "from then on every tenth of a second";

    auto ended = app.state().recording().take();
    app.shell().events->set_window_shown(false);
    clock->advance(1s);
    meter.join();  // also unseen, the meter notices within a second that its recording is gone
    EXPECT_EQ(levels_sent(), 2u);
}

}  // namespace
