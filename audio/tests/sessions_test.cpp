// Session listings and the process tree on a scripted audio system->
#include "recorder_audio/sessions.hpp"

#include "recorder_audio/platform/fake/fake_audio_system.hpp"
#include "recorder_audio/process_tree.hpp"
#include "recorder_core/base/logging.hpp"
#include "support/capture_sink.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace recorder_audio;
using namespace recorder_audio::platform::fake;
using testing_support::CaptureSink;

namespace {

// The log target whose debug records FailuresGiveShorterListsAndDebugRecords compares.
constexpr auto sessions_target = "recorder_audio::pulse::sessions";

// A process of the fake: its pid, its parent's pid, its executable name and its creation time. The
// cases below climb to a parent only when it was created strictly earlier.
struct Process {
    std::uint32_t pid;
    std::uint32_t parent;
    std::string exe;
    std::uint64_t created;
};

// A system whose processes are `processes` (each with its image path and creation time) and whose one
// microphone holds a session of each pid in `session_pids`.
std::unique_ptr<FakeAudioSystem> with_processes(const std::vector<Process>& processes,
                                                std::vector<std::uint32_t> session_pids) {
    auto system = std::make_unique<FakeAudioSystem>();
    for (const auto& p : processes) {
        system->processes[p.pid] = {p.parent, p.exe};
        // The reported name is the last part of this path: the missing-process case sets
        // /usr/bin/x.exe and expects x.exe.
        system->image_paths[p.pid] = "C:\\Program Files\\" + p.exe;
        system->creation_times[p.pid] = p.created;
    }
    // The last field is false, as for the headset below. The endpoint built with true in
    // LeaveOutWhatCannotBeAttributed contributes no session.
    FakeEndpoint mic{"mic", "Mic", Direction::Capture, {48000, 1}, {}, false};
    for (auto pid : session_pids) {
        mic.sessions.push_back({pid, true});
    }
    system->endpoints.push_back(mic);
    return system;
}

}  // namespace

TEST(ProcessTree, SatellitesAreCreditedToTheirMainProgram) {
    struct Case {
        const char* name;
        std::vector<Process> processes;
        std::uint32_t session_pid;
        AudioSession expected;
    };
    // Each expected session is the reported name, the session pid, the root pid and whether it is
    // active.
    const std::vector<Case> cases{
        {"a webview under an earlier main program takes its name as spelled and its root",
         {{1, 0, "explorer.exe", 1},
          {10, 1, "MS-Teams.exe", 5},
          {11, 10, "MS-Teams.exe", 6},
          {20, 11, "MSEdgeWebView2.exe", 7}},
         20,
         {"MS-Teams.exe", 20, 10, true}},
        {"a module host under a webview under the main program climbs two steps",
         {{10, 1, "ms-teams.exe", 5},
          {20, 10, "msedgewebview2.exe", 6},
          {30, 20, "ms-teams_modulehost.exe", 7}},
         30,
         {"ms-teams.exe", 30, 10, true}},
        {"a webview under another program keeps its name and its own root",
         {{1, 0, "explorer.exe", 1}, {20, 1, "msedgewebview2.exe", 6}},
         20,
         {"msedgewebview2.exe", 20, 20, true}},
        {"a parent created later than its child is a reused id",
         {{10, 1, "ms-teams.exe", 9}, {20, 10, "msedgewebview2.exe", 6}},
         20,
         {"msedgewebview2.exe", 20, 20, true}},
        {"equal creation times do not climb",
         {{10, 1, "ms-teams.exe", 6}, {20, 10, "msedgewebview2.exe", 6}},
         20,
         {"msedgewebview2.exe", 20, 20, true}},
        {"nested processes of one name share the outermost as their root",
         {{1, 0, "explorer.exe", 1},
          {2, 1, "chrome.exe", 2},
          {3, 2, "Chrome.exe", 3},
          {4, 3, "chrome.exe", 4},
          {5, 4, "chrome.exe", 5}},
         5,
         {"chrome.exe", 5, 2, true}},
        {"a process missing from the snapshot is its own root",
         {{2, 1, "chrome.exe", 2}},
         5,
         {"x.exe", 5, 5, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = with_processes(c.processes, {c.session_pid});
        // Gives a session pid absent from the snapshot an image path, so it is listed as x.exe
        // rather than left out as unattributable.
        if (!system->image_paths.contains(c.session_pid)) {
            system->image_paths[c.session_pid] = "/usr/bin/x.exe";
        }
        EXPECT_EQ(list_microphone_sessions(*system), std::vector<AudioSession>{c.expected});
    }
}

TEST(ProcessTree, ACycleOfParentsEnds) {
    process_tree::ProcessTree tree(
        std::map<std::uint32_t, platform::ProcessEntry>{{1, {2, "a.exe"}}, {2, {1, "a.exe"}}});
    // With 1 and 2 each other's parent, the climb from 1 stops at 2 instead of looping.
    EXPECT_EQ(process_tree::root_of(tree, 1), 2u);
    // The match ignores case but takes the whole name: "ms-teams.ex" does not match.
    EXPECT_TRUE(process_tree::name_in_table("MS-Teams.EXE", process_tree::main_programs));
    EXPECT_FALSE(process_tree::name_in_table("ms-teams.ex", process_tree::main_programs));
}

TEST(MicSessions, LeaveOutWhatCannotBeAttributed) {
    // Session pid 0 and pid 11 (whose image path is erased next) are left out, so only pid 10 is
    // listed.
    auto system = with_processes({{10, 1, "teams.exe", 5}, {11, 1, "gone.exe", 5}}, {0, 10, 11});
    system->image_paths.erase(11);  // exited, or not ours to inspect
    system->endpoints.push_back({"broken", "Broken", Direction::Capture, {48000, 1}, {{10, true}}, true});
    system->endpoints.push_back({"headset", "Headset", Direction::Capture, {48000, 1}, {{10, false}}, false});
    // Endpoints are listed in the order they were added: the mic's active session, then the
    // headset's inactive one.
    EXPECT_EQ(list_microphone_sessions(*system),
              (std::vector<AudioSession>{{"teams.exe", 10, 10, true}, {"teams.exe", 10, 10, false}}));
    EXPECT_EQ(
        describe_microphone_sessions(list_microphone_sessions(*system).value()),
        (std::vector<std::string>{"teams.exe pid 10 root 10 active", "teams.exe pid 10 root 10 inactive"}));
}

TEST(MicSessions, FailuresGiveShorterListsAndDebugRecords) {
    CaptureSink log;
    auto system = with_processes({{20, 10, "msedgewebview2.exe", 6}, {10, 1, "ms-teams.exe", 5}}, {20});
    // Only the snapshot fails here, so the session is still listed, without crediting.
    system->snapshot_error = platform::PlatformError{1, "no snapshot"};
    // Without a snapshot every process is its own root and satellites keep their names.
    EXPECT_EQ(list_microphone_sessions(*system),
              (std::vector<AudioSession>{{"msedgewebview2.exe", 20, 20, true}}));

    // A failing enumeration gives an empty list and a debug record, unlike the service_not_running
    // code, which gives nullopt.
    system->enumerator_error = platform::PlatformError{2, "no enumerator"};
    EXPECT_EQ(list_microphone_sessions(*system), std::vector<AudioSession>{});
    // Only one more record follows, the COM one, so the runtime failure stops the listing before
    // enumeration is tried.
    system->enter_error = platform::PlatformError{3, "no runtime"};
    EXPECT_EQ(list_microphone_sessions(*system), std::vector<AudioSession>{});
    EXPECT_EQ(log.messages(sessions_target, spdlog::level::debug),
              (std::vector<std::string>{"audio sessions: process snapshot failed: no snapshot",
                                        "audio sessions: cannot enumerate Capture endpoints: no enumerator",
                                        "mic sessions: COM initialisation failed: no runtime"}));

    // No session at all: no snapshot is taken, so its failure is not even noticed.
    log.clear();
    // No processes and no sessions: the snapshot failure must leave no record.
    auto quiet = with_processes({}, {});
    quiet->snapshot_error = platform::PlatformError{1, "no snapshot"};
    EXPECT_EQ(list_microphone_sessions(*quiet), std::vector<AudioSession>{});
    EXPECT_TRUE(log.records().empty());
}

// An audio server that does not answer (it restarts) gives no list at all: nobody can tell which programs
// hold a microphone, which an empty list would claim.
TEST(MicSessions, AnAudioServerThatDoesNotAnswerGivesNoList) {
    auto system = with_processes({{10, 1, "teams.exe", 5}}, {10});
    // Only this code makes the listing unknown. The "no enumerator" error in the test above gives
    // an empty list.
    system->enumerator_error = platform::PlatformError{platform::service_not_running, "no server"};
    EXPECT_EQ(list_microphone_sessions(*system), std::nullopt);
    // Once the server answers again, the same system lists the session.
    system->enumerator_error.reset();
    EXPECT_EQ(list_microphone_sessions(*system), (std::vector<AudioSession>{{"teams.exe", 10, 10, true}}));
}

TEST(RenderSessions, ListDescribeAndFind) {
    auto system = with_processes({{10, 1, "ms-teams.exe", 5},
                                  {20, 10, "msedgewebview2.exe", 6},
                                  {30, 1, "teams.exe", 5},
                                  {40, 1, "spotify.exe", 5}},
                                 {});
    // The headset endpoint has no name, so its sessions are reported on "unknown".
    system->endpoints = {
        {"spk", "Speakers", Direction::Render, {48000, 2}, {{40, true}, {30, false}}, false},
        {"hs", std::nullopt, Direction::Render, {48000, 2}, {{20, true}, {30, true}}, false},
    };
    auto sessions = list_render_sessions(*system);
    // Four sessions in endpoint order: 40 and 30 (inactive) on Speakers, then 20 and 30 on hs.
    ASSERT_EQ(sessions.size(), 4u);
    // The webview's session is credited to ms-teams.exe with root 10.
    EXPECT_EQ(sessions[2], (RenderSession{"ms-teams.exe", "hs", "unknown", 20, 10, true}));
    // The inactive teams.exe session on Speakers is left out, so three of the four appear.
    EXPECT_EQ(describe_render_sessions(sessions),
              "spotify.exe pid 40 root 40 on Speakers, ms-teams.exe pid 20 root 10 on unknown, "
              "teams.exe pid 30 root 30 on unknown");
    EXPECT_EQ(describe_render_sessions({}), "");

    // Teams.exe finds ms-teams.exe only through the root, teams.exe by its name; inactive sessions never
    // match.
    EXPECT_EQ(find_call_render_session(sessions, "Teams.exe", 10)->pid, 20u);
    // With root 0, only the name matches: the active teams.exe session, pid 30, on hs.
    EXPECT_EQ(find_call_render_session(sessions, "Teams.exe", 0)->pid, 30u);
    EXPECT_EQ(find_call_render_session(sessions, "confer.exe", 0), std::nullopt);
    // sessions[3] is the only active teams.exe session, so turning it off leaves no match.
    sessions[3].active = false;
    EXPECT_EQ(find_call_render_session(sessions, "Teams.exe", 0), std::nullopt);
}

// A listing repeated every second looks up only the processes it has not seen: the fake's image path changes
// behind its back, so a remembered program keeps its old name and a looked-up one takes the new name.
TEST(MicSessions, RepeatedListingsLookUpOnlyProcessesNotSeenBefore) {
    struct Case {
        const char* name;
        // Runs after the first listing and after the image path is renamed, with the same
        // KnownPrograms.
        std::function<void(FakeAudioSystem&, KnownPrograms&)> between;  // after the first listing
        std::string expected_name;
    };
    const std::vector<Case> cases{
        {"the same process is remembered", [](FakeAudioSystem&, KnownPrograms&) {}, "first.exe"},
        {"an id reused by another process after an exit is looked up again",
         [](FakeAudioSystem& s, KnownPrograms&) { s.creation_times[10] = 9; }, "second.exe"},
        {"a process left out of a listing is forgotten",
         [](FakeAudioSystem& s, KnownPrograms& known) {
             // A listing that lacks pid 10 drops it from known, so the next listing looks it up
             // afresh.
             auto sessions = std::exchange(s.endpoints[0].sessions, {});
             EXPECT_EQ(list_microphone_sessions(s, known), std::vector<AudioSession>{});
             s.endpoints[0].sessions = sessions;
         },
         "second.exe"},
        {"a process without a creation time is looked up every time",
         [](FakeAudioSystem& s, KnownPrograms&) { s.creation_times.erase(10); }, "second.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = with_processes({{10, 1, "first.exe", 5}}, {10});
        KnownPrograms known;
        EXPECT_EQ(list_microphone_sessions(*system, known),
                  (std::vector<AudioSession>{{"first.exe", 10, 10, true}}));
        // A lookup after this point reports second.exe, while a remembered entry still reports
        // first.exe.
        system->image_paths[10] = "/usr/bin/second.exe";
        c.between(*system, known);
        EXPECT_EQ(list_microphone_sessions(*system, known),
                  (std::vector<AudioSession>{{c.expected_name, 10, 10, true}}));
    }
}

// A program credited without a process snapshot may be credited wrongly (a satellite keeps its own name): it
// is not remembered, and the next listing with a snapshot credits it to its main program.
TEST(MicSessions, AProgramCreditedWithoutSnapshotIsLookedUpAgain) {
    auto system = with_processes({{20, 10, "msedgewebview2.exe", 6}, {10, 1, "ms-teams.exe", 5}}, {20});
    KnownPrograms known;
    system->snapshot_error = platform::PlatformError{1, "no snapshot"};
    EXPECT_EQ(list_microphone_sessions(*system, known),
              (std::vector<AudioSession>{{"msedgewebview2.exe", 20, 20, true}}));
    // With the snapshot back, the same known gives the credited name and root.
    system->snapshot_error.reset();
    EXPECT_EQ(list_microphone_sessions(*system, known),
              (std::vector<AudioSession>{{"ms-teams.exe", 20, 10, true}}));
}
