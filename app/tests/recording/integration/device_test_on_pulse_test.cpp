// The five-second device test on a real sound server: the loudest level of each side, nothing left behind,
// and the refusals while the devices are in use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/recording/device_test.hpp"
#include "quillmoor_lib/recording/recording.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/store/store.hpp"
#include "support/child_process.hpp"
#include "support/integration/pulse_app.hpp"

using namespace std::chrono_literals;
using namespace quillmoor_lib;
using namespace quillmoor_lib::recording;
using app_testing::PulseApp;
using app_testing::seconds_since;
using audio_testing::Player;

namespace {

// The system's temporary folder points into the test's own folder while it lives, so that what the test
// leaves there can be seen.
class OwnTemporaryFolder {
  public:
    explicit OwnTemporaryFolder(const std::filesystem::path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        setenv("TMPDIR", folder_.c_str(), 1);
    }
    ~OwnTemporaryFolder() { unsetenv("TMPDIR"); }
    bool empty() const { return std::filesystem::is_empty(folder_); }

  private:
    std::filesystem::path folder_;
};

}  // namespace

TEST(DeviceTest, AnswersTheLoudestLevelOfEachSideAndLeavesNothingBehind) {
    PulseApp rig;
    const std::string tone = rig.tone(8);
    OwnTemporaryFolder temporary(rig.dir() / "tmp");
    struct Case {
        const char* name;
        const char* sink;  // where the tone plays
        bool mic_hears;
        bool out_hears;
    };
    for (const Case& c : {Case{"a tone on the output, a silent microphone", "spk", false, true},
                          Case{"a tone into the microphone, a silent output", "micfeed", true, false}}) {
        SCOPED_TRACE(c.name);
        Player player(std::string(c.sink), tone);
        const auto began = std::chrono::steady_clock::now();
        auto levels = test_devices(rig.state(), rig.handle().clock());
        EXPECT_GE(seconds_since(began), 5.0) << "never before five seconds";
        ASSERT_TRUE(levels) << levels.error().text;
        if (c.mic_hears) {
            EXPECT_GT(levels->mic, 0.1F);
        } else {
            EXPECT_EQ(levels->mic, 0.0F);
        }
        if (c.out_hears) {
            EXPECT_GT(levels->out, 0.1F);
        } else {
            EXPECT_EQ(levels->out, 0.0F);
        }
        EXPECT_TRUE(temporary.empty()) << "the test files and their folder are gone";
    }
    EXPECT_TRUE(rig.state().store().all_calls()->empty());
    EXPECT_TRUE(rig.shell().events->sent().empty());
    EXPECT_TRUE(rig.shell().windows->requests().empty());
    EXPECT_FALSE(std::filesystem::exists(rig.state().recordings_dir()));
    EXPECT_FALSE(rig.state().is_busy()) << "the devices are free again";
}

TEST(DeviceTest, IsRefusedWhileTheDevicesAreInUse) {
    PulseApp rig;
    auto started = start_manual_recording_command(rig.handle());
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_EQ(test_devices(rig.state(), rig.handle().clock()).error().text,
              "Während einer Aufnahme ist kein Test möglich");
    EXPECT_EQ(rig.state().recording().state().recording->call_id, *started)
        << "the recording is not disturbed";
    ASSERT_TRUE(stop_recording_command(rig.handle()));
    EXPECT_FALSE(rig.state().is_busy());

    std::optional<state::AppResult<DeviceLevels>> first;
    std::jthread test([&] { first = test_devices(rig.state(), rig.handle().clock()); });
    while (!rig.state().recording().is_testing_devices()) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(test_devices(rig.state(), rig.handle().clock()).error().text,
              "Die Audiogeräte werden gerade getestet oder gestartet");
    test.join();
    EXPECT_TRUE(first && *first);
}

TEST(DeviceTest, AFailedStartRemovesItsFolder) {
    auto settings = app_testing::quick_call_settings();
    settings.mic_device = "no-such-microphone";
    settings.output_device = "no-such-output";
    PulseApp rig(settings);
    OwnTemporaryFolder temporary(rig.dir() / "tmp");
    auto levels = test_devices(rig.state(), rig.handle().clock());
    ASSERT_FALSE(levels);
    EXPECT_TRUE(
        levels.error().text.starts_with("Test fehlgeschlagen: both audio sources failed to start (mic: "))
        << levels.error().text;
    EXPECT_TRUE(temporary.empty());
}
