// Audio sessions on the PulseAudio test server, held by copies of the call program under real programs'
// names.
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_audio/platform/pulse/pulse_audio_system.hpp"
#include "recorder_audio/sessions.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "support/call_program.hpp"
#include "support/next_wake.hpp"
#include "support/private_pulse.hpp"
#include "support/temp_dir.hpp"

using namespace recorder_audio;
using audio_testing::CallProgram;
using audio_testing::next_wake;

namespace {

std::optional<AudioSession> mic_session_of(std::uint32_t pid) {
    const auto sessions = list_microphone_sessions().value();
    for (const auto& session : sessions) {
        if (session.pid == pid) {
            return session;
        }
    }
    return std::nullopt;
}

}  // namespace

TEST(PulseMicSessions, ListTheProgramHoldingTheMicWithItsPidAndExecutableName) {
    testing_support::TempDir dir;
    CallProgram teams(dir.path(), "teams.exe", {"--record", "mic"});
    auto session = mic_session_of(teams.pid());
    ASSERT_TRUE(session);
    auto pid = static_cast<std::uint32_t>(teams.pid());
    EXPECT_EQ(*session, (AudioSession{"teams.exe", pid, pid, true}));
}

TEST(PulseMicSessions, ACorkedStreamIsInactive) {
    testing_support::TempDir dir;
    CallProgram teams(dir.path(), "teams.exe", {"--record", "mic"});
    teams.cork();
    ASSERT_TRUE(mic_session_of(teams.pid()));
    EXPECT_FALSE(mic_session_of(teams.pid())->active);
    teams.uncork();
    EXPECT_TRUE(mic_session_of(teams.pid())->active);
}

TEST(PulseMicSessions, ASatelliteStartedByTheMainProgramIsCreditedToIt) {
    testing_support::TempDir dir;
    auto webview = CallProgram::copy_named(dir.path(), "msedgewebview2.exe");
    // Creation times tick every 10 ms: the child starts clearly later than its parent.
    CallProgram teams(dir.path(), "ms-teams.exe",
                      {"--spawn", "50", webview.string(), "--record", "mic", "--no-stdin"});
    std::vector<AudioSession> sessions;
    for (int i = 0; i < 3000 && sessions.empty(); ++i) {  // 60 s: a bound that only catches a hang
        std::erase_if(sessions = list_microphone_sessions().value(), [&](const AudioSession& s) {
            return s.pid == static_cast<std::uint32_t>(teams.pid()) || s.name != "ms-teams.exe";
        });
        usleep(20000);
    }
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].name, "ms-teams.exe");
    EXPECT_EQ(sessions[0].root_pid, static_cast<std::uint32_t>(teams.pid()));
    EXPECT_TRUE(sessions[0].active);
}

TEST(PulseRenderSessions, TheCallProgramPlayingOnASecondOutputIsFound) {
    testing_support::TempDir dir;
    CallProgram teams(dir.path(), "teams.exe", {"--record", "mic", "--play", "spk2"});
    auto sessions = list_render_sessions();
    auto found = find_call_render_session(sessions, "Teams.exe", 0);
    ASSERT_TRUE(found);
    auto pid = static_cast<std::uint32_t>(teams.pid());
    EXPECT_EQ(*found, (RenderSession{"teams.exe", "spk2", "Headset", pid, pid, true}));
    EXPECT_NE(describe_render_sessions(sessions).find("teams.exe pid " + std::to_string(pid)),
              std::string::npos);
}

TEST(ProcProcesses, AProcessIsReadWhenAskedFor) {
    auto snapshot = platform::default_audio_system()->process_snapshot();
    ASSERT_TRUE(snapshot);
    const platform::ProcessEntry* own = snapshot->find(static_cast<std::uint32_t>(getpid()));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->parent_pid, static_cast<std::uint32_t>(getppid()));
    EXPECT_EQ(own->exe_name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
    EXPECT_EQ(snapshot->find(0xFFFFFFF0u), nullptr) << "a process that does not exist";
}

TEST(PulseSessionWatch, WakesWhenAProgramOpensAndWhenItClosesARecordStream) {
    using Wake = platform::SessionWatch::Wake;
    auto opening = platform::default_audio_system()->watch_capture_sessions();
    ASSERT_TRUE(opening) << opening.error().description;
    testing_support::TempDir dir;
    auto teams =
        std::make_unique<CallProgram>(dir.path(), "teams.exe", std::vector<std::string>{"--record", "mic"});
    EXPECT_EQ(next_wake(**opening), Wake::Changed);
    ASSERT_TRUE(mic_session_of(teams->pid()));

    auto closing = platform::default_audio_system()->watch_capture_sessions();
    ASSERT_TRUE(closing) << closing.error().description;
    teams.reset();
    EXPECT_EQ(next_wake(**closing), Wake::Changed);
}

// The detection loop takes its latest listing again while the session watch tells of nothing, so the watch
// tells of a cork and an uncork too, which make a session inactive and active again. On a server of the
// test's own, where no other test's stream is news.
TEST(PulseSessionWatch, WakesWhenAProgramCorksAndWhenItUncorksItsRecordStream) {
    using Wake = platform::SessionWatch::Wake;
    audio_testing::PrivatePulse pulse({"load-module module-null-sink sink_name=micfeed rate=48000 channels=1",
                                       "load-module module-remap-source source_name=mic "
                                       "master=micfeed.monitor channels=1"});
    platform::pulse::PulseAudioSystem system;
    auto watch = system.watch_capture_sessions();
    ASSERT_TRUE(watch) << watch.error().description;
    testing_support::TempDir dir;
    CallProgram teams(dir.path(), "teams.exe", {"--record", "mic"});
    const auto teams_active = [&]() -> std::optional<bool> {
        // Held here: a loop over the value inside a temporary result reads it after the result is gone.
        const auto sessions = list_microphone_sessions(system).value();
        for (const auto& session : sessions) {
            if (session.pid == static_cast<std::uint32_t>(teams.pid())) {
                return session.active;
            }
        }
        return std::nullopt;
    };
    for (const bool cork : {true, false}) {
        SCOPED_TRACE(cork ? "cork" : "uncork");
        ASSERT_EQ(teams_active(), cork);
        // Every news of before came ahead of the listing's answer: what the watch tells next is new.
        (*watch)->poll();
        cork ? teams.cork() : teams.uncork();
        EXPECT_EQ(next_wake(**watch), Wake::Changed);
        EXPECT_EQ(teams_active(), !cork);
    }
}

// The record streams come with the microphones they are listed with, so that a listing of the sessions costs
// one round trip to the server; an endpoint asked again asks the server.
TEST(PulseMicSessions, AListedMicrophoneAnswersWithTheStreamsOfItsListingFirstThenAsksTheServer) {
    auto endpoints =
        platform::list_endpoints(*platform::default_audio_system(), platform::Direction::Capture);
    ASSERT_TRUE(endpoints) << endpoints.error().description;
    auto mic = std::ranges::find_if(*endpoints, [](const auto& endpoint) { return endpoint->id() == "mic"; });
    ASSERT_NE(mic, endpoints->end());
    testing_support::TempDir dir;
    CallProgram teams(dir.path(), "teams.exe", {"--record", "mic"});
    const auto holds_mic = [&](const std::vector<platform::SessionState>& sessions) {
        return std::ranges::find(sessions, static_cast<std::uint32_t>(teams.pid()),
                                 &platform::SessionState::pid) != sessions.end();
    };
    auto listed = (*mic)->sessions();
    ASSERT_TRUE(listed) << listed.error().description;
    EXPECT_FALSE(holds_mic(*listed)) << "the program opened its stream after the listing";
    auto asked = (*mic)->sessions();
    ASSERT_TRUE(asked) << asked.error().description;
    EXPECT_TRUE(holds_mic(*asked));
}
