// The life of a recording on a real sound server, a real store and real files, with the recording fakes of
// the shell: a detected call from the first tick to the prompt, recordings by hand, starts that contend for
// the devices, and a track whose device goes away.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/processing/deletion.hpp"
#include "quillmoor_lib/recording/detection_loop.hpp"
#include "quillmoor_lib/recording/device_test.hpp"
#include "quillmoor_lib/recording/level_meter.hpp"
#include "quillmoor_lib/recording/recording.hpp"
#include "quillmoor_lib/recording/recording_commands.hpp"
#include "quillmoor_lib/recording/recording_lifecycle.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_core/audio/wav_reader.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/store/store.hpp"
#include "support/call_program.hpp"
#include "support/capture_sink.hpp"
#include "support/eventually.hpp"
#include "support/integration/pulse_app.hpp"

using namespace std::chrono_literals;
using namespace quillmoor_lib;
using namespace quillmoor_lib::recording;
using app_testing::payloads;
using app_testing::PulseApp;
using audio_testing::CallProgram;
using audio_testing::eventually;
using audio_testing::Player;
using recorder_core::store::CallStatus;

namespace {

constexpr auto detection_target = "quillmoor_lib::detection";
const std::set<std::string> busy_refusals{"Die Audiogeräte werden gerade getestet oder gestartet",
                                          "Es läuft bereits eine Aufnahme"};

// The number of samples of a finished track, which must be a 16 kHz mono 16-bit file.
std::size_t track_length(const std::filesystem::path& path) {
    auto reader = recorder_core::audio::WavReader::open(path);
    EXPECT_TRUE(reader) << path << ": " << (reader ? "" : reader.error().text);
    if (!reader) {
        return 0;
    }
    EXPECT_EQ(reader->layout(), (recorder_core::audio::WavLayout{1, 16000, 16}));
    auto samples = reader->read_all();
    return samples ? samples->size() : 0;
}

void expect_valid_equal_tracks(const recorder_core::store::CallRecord& call) {
    const std::size_t mic = track_length(call.mic_path);
    EXPECT_GT(mic, 0u);
    EXPECT_EQ(mic, track_length(call.out_path)) << "both tracks are padded to the same length";
}

bool has(const std::vector<std::string>& all, const std::string& one) {
    return std::ranges::find(all, one) != all.end();
}

// How many threads of this process carry `name`.
std::size_t threads_named(std::string_view name) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        count += comm == name ? 1 : 0;
    }
    return count;
}

// The detection loop on its own thread, stopped at the end of the test.
struct DetectionThread {
    explicit DetectionThread(const state::AppHandle& app)
        : thread([app](std::stop_token stop) { run_detection_thread(app, stop); }) {}
    std::jthread thread;
};

}  // namespace

TEST(DetectedCall, IsRecordedOnBothSidesAndOfferedForTheDecisionWhenItEnds) {
    PulseApp rig;
    const std::string other_side =
        rig.speech("Guten Tag, hier spricht die Gegenseite, wie geht es Ihnen heute?");
    const std::string own_voice =
        rig.speech("Hallo, ich bin es selbst, mir geht es gut, danke der Nachfrage.");
    DetectionThread loop(rig.handle());

    auto teams =
        std::make_unique<CallProgram>(rig.dir(), "teams.exe", std::vector<std::string>{"--record", "mic"});
    // How many ticks the start takes is the detector's own test, in virtual time; here the call starts.
    ASSERT_TRUE(eventually([&] { return rig.state().recording().state().recording.has_value(); }));
    const auto recording = *rig.state().recording().state().recording;
    auto call = rig.state().require_call(recording.call_id);
    ASSERT_TRUE(call) << call.error().text;
    EXPECT_EQ(call->app, "Microsoft Teams");
    EXPECT_EQ(call->status, CallStatus::Recording);
    // The recorder is shown and the state announced just after the slot is filled, by the starting thread.
    EXPECT_TRUE(eventually([&] { return has(rig.shell().windows->requests(), "show recorder"); }));
    ASSERT_TRUE(eventually([&] { return !payloads(rig.shell(), "recording-state").empty(); }));
    EXPECT_EQ(payloads(rig.shell(), "recording-state").back()["call_id"], recording.call_id);

    {
        Player other(std::string("spk"), other_side);
        Player own(std::string("micfeed"), own_voice);
        const std::size_t before = rig.shell().events->sent("levels").size();
        const auto counting = std::chrono::steady_clock::now();
        ASSERT_TRUE(eventually([&] { return rig.shell().events->sent("levels").size() >= before + 11; }));
        EXPECT_GE(std::chrono::steady_clock::now() - counting, 1s) << "never more than one every 100 ms";
        EXPECT_EQ(threads_named(level_meter_thread), 1u);
        // Both sides have spoken into the recording by now.
        ASSERT_TRUE(eventually([&] {
            const auto levels = payloads(rig.shell(), "levels");
            return std::ranges::any_of(levels, [](const nlohmann::json& l) { return l["mic"] > 0.0; }) &&
                   std::ranges::any_of(levels, [](const nlohmann::json& l) { return l["out"] > 0.0; });
        }));
    }
    const auto levels = payloads(rig.shell(), "levels");
    EXPECT_TRUE(
        std::ranges::any_of(levels, [](const nlohmann::json& l) { return l["mic"].get<double>() > 0.0; }));
    EXPECT_TRUE(
        std::ranges::any_of(levels, [](const nlohmann::json& l) { return l["out"].get<double>() > 0.0; }));
    EXPECT_TRUE(
        std::ranges::all_of(levels, [](const nlohmann::json& l) { return l["failed_tracks"].empty(); }));
    EXPECT_TRUE(
        std::ranges::all_of(rig.shell().events->sent("levels"),
                            [](const testing_support::SentEvent& sent) { return sent.receivers == "shown"; }))
        << "a hidden page would only draw the levels";

    teams.reset();  // the program leaves the microphone
    ASSERT_TRUE(eventually([&] { return !rig.shell().events->sent("call-ended").empty(); }));
    EXPECT_EQ(payloads(rig.shell(), "call-ended").back(), (nlohmann::json{{"id", recording.call_id}}));
    call = rig.state().require_call(recording.call_id);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, CallStatus::AwaitingDecision);
    EXPECT_TRUE(call->ended_at.has_value());
    const auto requests = rig.shell().windows->requests();
    EXPECT_TRUE(has(requests, "hide recorder"));
    EXPECT_TRUE(has(requests, "show prompt"));
    ASSERT_TRUE(commands::get_pending_prompt(rig.state()));
    EXPECT_EQ(commands::get_pending_prompt(rig.state())->id, recording.call_id);
    expect_valid_equal_tracks(*call);

    // The level meter ends with its recording: its thread goes, and so nothing sends "levels" any more.
    EXPECT_TRUE(eventually([] { return threads_named(level_meter_thread) == 0; }));
}

TEST(ManualRecording, StartStopAndDiscard) {
    PulseApp rig;
    commands::CommandTable commands;
    add_recording_commands(commands);
    // Left open to others by an earlier build: call audio is the user's alone.
    std::filesystem::create_directories(rig.state().recordings_dir());
    std::filesystem::permissions(rig.state().recordings_dir(), std::filesystem::perms::owner_all |
                                                                   std::filesystem::perms::group_read |
                                                                   std::filesystem::perms::others_read);
    auto started = commands.call(rig.handle(), "start_manual_recording");
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(std::filesystem::status(rig.state().recordings_dir()).permissions(),
              std::filesystem::perms::owner_all);
    const auto kept = std::stoll(*started);
    auto call = rig.state().require_call(kept);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->app, "Manuell");
    EXPECT_EQ(call->mic_path, rig.state().recordings_dir() / fmt::format("{}-mic.wav", kept));
    EXPECT_EQ(call->out_path, rig.state().recordings_dir() / fmt::format("{}-out.wav", kept));
    std::this_thread::sleep_for(500ms);

    EXPECT_EQ(commands.call(rig.handle(), "stop_recording"), "null");
    call = rig.state().require_call(kept);
    EXPECT_EQ(call->status, CallStatus::AwaitingDecision);
    expect_valid_equal_tracks(*call);
    EXPECT_EQ(commands::get_pending_prompt(rig.state())->id, kept);

    auto thrown = start_manual_recording_command(rig.handle());
    ASSERT_TRUE(thrown) << thrown.error().text;
    std::this_thread::sleep_for(300ms);
    rig.shell().events->clear();
    EXPECT_EQ(commands.call(rig.handle(), "discard_current_recording"), "null");
    EXPECT_EQ(rig.state().require_call(*thrown).error().text, "Gespräch nicht gefunden");
    EXPECT_FALSE(std::filesystem::exists(rig.state().recordings_dir() / fmt::format("{}-mic.wav", *thrown)));
    EXPECT_FALSE(std::filesystem::exists(rig.state().recordings_dir() / fmt::format("{}-out.wav", *thrown)));
    EXPECT_EQ(payloads(rig.shell(), "recording-state"), (std::vector<nlohmann::json>{{{"state", "idle"}}}));
    EXPECT_TRUE(rig.shell().events->sent("call-ended").empty());
    EXPECT_EQ(commands::get_pending_prompt(rig.state())->more_waiting, 0u)
        << "a discarded call is never offered";

    // Nothing to stop or discard: null, and the page still hears that nothing records.
    rig.shell().events->clear();
    EXPECT_EQ(commands.call(rig.handle(), "stop_recording"), "null");
    EXPECT_EQ(commands.call(rig.handle(), "discard_current_recording"), "null");
    EXPECT_EQ(rig.shell().events->sent("recording-state").size(), 2u);
}

TEST(ManualRecording, ADetectedCallNeitherStartsAnotherNorEndsIt) {
    PulseApp rig;
    testing_support::CaptureSink log;
    auto manual = start_manual_recording_command(rig.handle());
    ASSERT_TRUE(manual) << manual.error().text;
    DetectionThread loop(rig.handle());
    auto messages = [&] { return log.messages(detection_target, spdlog::level::info); };

    auto sip =
        std::make_unique<CallProgram>(rig.dir(), "MicroSIP.exe", std::vector<std::string>{"--record", "mic"});
    ASSERT_TRUE(eventually([&] { return has(messages(), "call is already recorded manually"); }));
    sip.reset();
    // The detector only returns to idle once the program has left the microphone; nothing is finished.
    const std::size_t before = messages().size();
    ASSERT_TRUE(eventually([&] { return messages().size() > before; })) << "the session list changes";
    std::this_thread::sleep_for(2s);  // past end_after
    EXPECT_FALSE(has(messages(), "call ended"));
    EXPECT_TRUE(rig.state().recording().is_recording_manually());
    EXPECT_EQ(rig.state().recording().state().recording->call_id, *manual);
    EXPECT_EQ(rig.state().store().all_calls()->size(), 1u) << "no second recording";

    // The end of a detected call while a recording by hand runs leaves it running and says so again.
    rig.shell().events->clear();
    finish_detected_call(rig.handle());
    EXPECT_TRUE(rig.state().recording().is_recording_manually());
    EXPECT_EQ(payloads(rig.shell(), "recording-state").back()["state"], "recording");
    EXPECT_TRUE(log.messages("quillmoor_lib::commands", spdlog::level::err).empty());
    EXPECT_TRUE(stop_recording_command(rig.handle()));
}

TEST(Contention, OfTwoManualStartsAtOnceOneRecordsAndTheOtherIsRefused) {
    PulseApp rig;
    std::optional<state::AppResult<recorder_core::store::CallId>> first;
    std::optional<state::AppResult<recorder_core::store::CallId>> second;
    {
        std::jthread a([&] { first = start_manual_recording(rig.state()); });
        std::jthread b([&] { second = start_manual_recording(rig.state()); });
    }
    ASSERT_NE(first->has_value(), second->has_value()) << "exactly one starts";
    const auto& refused = first->has_value() ? *second : *first;
    EXPECT_TRUE(busy_refusals.contains(refused.error().text)) << refused.error().text;
    EXPECT_EQ(rig.state().store().all_calls()->size(), 1u);
    EXPECT_EQ(start_manual_recording(rig.state()).error().text, "Es läuft bereits eine Aufnahme");
    EXPECT_TRUE(stop_recording(rig.state()));
}

// Blocks until the thread `tid` of this process sleeps on a lock.
void wait_until_blocked_on_a_lock(pid_t tid) {
    const auto wchan = "/proc/self/task/" + std::to_string(tid) + "/wchan";
    for (;;) {
        std::ifstream in(wchan);
        std::string where;
        std::getline(in, where);
        if (where.starts_with("futex")) {
            return;
        }
        std::this_thread::yield();
    }
}

// A discard that looked at the slot before a whole recording start ran and reads the call's row after it must
// still see the recording: held here at its next lock while the start runs, it refuses, and the recording
// keeps its row and tracks.
TEST(Contention, ADiscardOvertakenByAWholeRecordingStartKeepsTheRecording) {
    PulseApp rig;
    const recorder_core::store::CallId next_call = 1;  // the fresh store's first
    std::atomic<pid_t> discarder = 0;
    std::optional<state::AppResult<void>> discarded;
    std::optional<state::AppResult<recorder_core::store::CallId>> started;
    {
        std::optional held(rig.state().processing().lock());
        std::jthread discard([&] {
            discarder = gettid();
            discarded = processing::discard_call_command(rig.handle(), next_call);
        });
        while (discarder == 0) {
            std::this_thread::yield();
        }
        wait_until_blocked_on_a_lock(discarder);
        // A thread of its own: the lock held here ranks after the slot the start takes.
        std::jthread([&] { started = start_manual_recording(rig.state()); }).join();
        held.reset();
    }
    ASSERT_TRUE(*started) << started->error().text;
    ASSERT_EQ(**started, next_call);
    ASSERT_FALSE(*discarded);
    EXPECT_EQ(discarded->error().text, "Das Gespräch wird gerade aufgenommen");
    const auto call = rig.state().store().call_by_id(next_call).value();
    ASSERT_TRUE(call.has_value());
    EXPECT_TRUE(std::filesystem::exists(call->mic_path));
    EXPECT_TRUE(stop_recording(rig.state()));
}

// Mended: the call used to be refused and then ignored until its program left the microphone.
TEST(Contention, ACallDetectedDuringTheDeviceTestIsRecordedOnceTheTestHasEnded) {
    PulseApp rig;
    testing_support::CaptureSink log;
    std::optional<state::AppResult<DeviceLevels>> tested;
    std::jthread test([&] { tested = test_devices(rig.state(), rig.handle().clock()); });
    ASSERT_TRUE(eventually([&] { return rig.state().recording().is_testing_devices(); }));
    EXPECT_EQ(start_manual_recording_command(rig.handle()).error().text,
              "Die Audiogeräte werden gerade getestet oder gestartet");
    DetectionThread loop(rig.handle());
    CallProgram teams(rig.dir(), "teams.exe", {"--record", "mic"});

    ASSERT_TRUE(eventually([&] {
        return has(log.messages(detection_target, spdlog::level::info),
                   "the audio devices are being tested: the call is recorded when the test ends");
    }));
    EXPECT_FALSE(rig.state().recording().state().recording);
    test.join();
    ASSERT_TRUE(tested && *tested);
    // While the program still holds the microphone: the call is not left until it does.
    ASSERT_TRUE(eventually([&] { return rig.state().recording().state().recording.has_value(); }));
    EXPECT_EQ(rig.state().recording().state().recording->app, "Microsoft Teams");
    EXPECT_TRUE(log.messages(detection_target, spdlog::level::err).empty());
    EXPECT_TRUE(stop_recording(rig.state()));
}

TEST(RecordingOnPulse, ATrackWhoseDevicesAreUnpluggedEndsSilentWhileTheOtherGoesOn) {
    auto settings = app_testing::quick_call_settings();
    settings.output_device = "spk2";
    PulseApp rig(settings);
    const std::string voice = rig.tone(30);
    auto started = start_manual_recording_command(rig.handle());
    ASSERT_TRUE(started) << started.error().text;
    Player own(std::string("micfeed"), voice);
    std::this_thread::sleep_for(500ms);
    auto last_levels = [&] {
        auto levels = payloads(rig.shell(), "levels");
        return levels.empty() ? nlohmann::json() : levels.back();
    };

    // The first loss moves the out track to the default output; the second ends it.
    rig.unplug("spk2");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(last_levels()["failed_tracks"], nlohmann::json::array());
    rig.unplug("spk");
    ASSERT_TRUE(eventually([&] { return last_levels()["failed_tracks"] == nlohmann::json{"out"}; }))
        << last_levels().dump();
    // A level comes from the audio of one meter tick, which may fall between two packets of the microphone.
    EXPECT_TRUE(eventually(
        [&] {
            const auto levels = last_levels();
            return levels["failed_tracks"] == nlohmann::json{"out"} && levels["mic"].get<double>() > 0.0;
        },
        3s))
        << "the microphone goes on: " << last_levels().dump();
    EXPECT_TRUE(rig.state().recording().state().recording) << "the call goes on";

    ASSERT_TRUE(stop_recording_command(rig.handle()));
    auto call = rig.state().require_call(*started);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, CallStatus::AwaitingDecision);
    expect_valid_equal_tracks(*call);
    EXPECT_EQ(commands::get_pending_prompt(rig.state())->id, *started);
}
