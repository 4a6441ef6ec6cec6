/*
 * Drives a Detector through scripted lists of microphone sessions and checks the event that each
 * update or hold returns, the state left by suppress and set_config, when is_idle holds, and the
 * free helpers for file-name keys, allow-lists, display names and delays. Every case builds a
 * fresh Detector from the config helper and feeds its ticks in order, because the detector carries
 * a candidate, a call or a suppressed program from one call to the next. Results compare as
 * std::optional<DetectionEvent>, where nothing means that the call reported no event.
 */
#include "recorder_core/detect/detector.hpp"

#include <functional>

#include <gtest/gtest.h>

using namespace recorder_core::detect;
using recorder_core::detect::AudioSession;
using namespace std::chrono_literals;

namespace {

// The detector's own process id: a session whose pid or root equals it must never count, as the
// scripted case with three such sessions checks.
constexpr std::uint32_t own = 999;

// The allow-list mixes a bare file name and a full Windows path, so both forms of entry are
// exercised by default; the aggregate takes the allow-list, start delay, end delay and own pid in
// that order.
DetectorConfig config(std::chrono::seconds start_after = 3s, std::chrono::seconds end_after = 10s,
                      std::vector<std::string> allowlist = {"ms-teams.exe", "C:\\Apps\\Confer.exe"}) {
    return DetectorConfig{std::move(allowlist), start_after, end_after, own};
}

// Instants are plain offsets, so a script can use small absolute times, including 0ms and times
// that go backwards.
Instant at(std::chrono::milliseconds t) {
    return Instant(t);
}

// A root of 0 means "same as the pid": mic("x", 40) has root 40, while mic("x", 40, 4) has root 4.
AudioSession mic(std::string name, std::uint32_t pid, std::uint32_t root = 0, bool active = true) {
    return AudioSession{std::move(name), pid, root ? root : pid, active};
}

using Sessions = std::vector<AudioSession>;
const Sessions none;
// Mixed-case name, pid 40 and root 4: the expected starts keep the spelling "MS-Teams.exe" and
// report the root 4, not the pid.
const Sessions teams{mic("MS-Teams.exe", 40, 4)};

// One update of a scripted run: the instant, the sessions, what must come out; an unheard tick is a hold (the
// sessions cannot be listed).
struct Tick {
    std::chrono::milliseconds t;
    Sessions sessions;
    // The event that call must return; nothing when it must return none.
    std::optional<DetectionEvent> expected;
    // When set, the loop calls hold() instead of update, so t and sessions only label the trace.
    bool unheard = false;
};
constexpr bool unheard = true;

struct Case {
    const char* name;
    DetectorConfig config;
    std::vector<Tick> ticks;
};

// A start carries the name as the session spelled it, the display name and a root pid.
std::optional<DetectionEvent> started(std::string app, std::string display, std::uint32_t root) {
    return CallStarted{std::move(app), std::move(display), root};
}
// A call's end carries no data, so one shared value serves every expectation.
const std::optional<DetectionEvent> ended = CallEnded{};
const std::optional<DetectionEvent> nothing;

}  // namespace

TEST(Detector, ScriptedSessionSequences) {
    // Worked numbers: in the first case the sighting at 0ms plus start_after 3s gives a start at
    // exactly 3000ms, and the 4000ms tick gives nothing because a running call is reported once.
    // In the short-gap case the end counts from 6000ms, the first tick without a session after the
    // return, so 6000 + 10000 = 16000ms. In the unheard case the holds reset nothing; the first
    // list after them, at 61000ms, plus 10s gives 71000ms.
    const std::vector<Case> cases{
        {"starts at the first tick at least start_after after the first sighting",
         config(),
         {{0ms, teams, nothing},
          {1000ms, teams, nothing},
          {2000ms, teams, nothing},
          {2999ms, teams, nothing},
          {3000ms, teams, started("MS-Teams.exe", "Microsoft Teams", 4)},
          {4000ms, teams, nothing}}},
        {"start_after 0 still waits for the next tick",
         config(0s),
         {{0ms, teams, nothing}, {0ms, teams, started("MS-Teams.exe", "Microsoft Teams", 4)}}},
        {"leaving while pending forgets the candidate; its return starts anew",
         config(),
         {{0ms, teams, nothing},
          {2000ms, none, nothing},
          {3000ms, teams, nothing},
          {5000ms, teams, nothing},
          {6000ms, teams, started("MS-Teams.exe", "Microsoft Teams", 4)}}},
        {"a short gap keeps the call; it ends end_after after the first tick without a session",
         config(0s, 10s),
         {{0ms, teams, nothing},
          {1000ms, teams, started("MS-Teams.exe", "Microsoft Teams", 4)},
          {2000ms, none, nothing},
          {5000ms, teams, nothing},
          {6000ms, none, nothing},
          {15999ms, none, nothing},
          {16000ms, none, ended},
          {17000ms, none, nothing}}},
        {"own pid, own root and inactive sessions never count",
         config(0s),
         {{0ms,
           {mic("ms-teams.exe", own), mic("ms-teams.exe", 5, own), mic("ms-teams.exe", 6, 6, false)},
           nothing},
          {1000ms,
           {mic("ms-teams.exe", own), mic("ms-teams.exe", 5, own), mic("ms-teams.exe", 6, 6, false)},
           nothing}}},
        {"a path entry allows its file name, case-insensitively; the name stays as spelled",
         config(0s),
         {{0ms, {mic("CONFER.exe", 7)}, nothing},
          {1000ms, {mic("CONFER.exe", 7)}, started("CONFER.exe", "CONFER", 7)}}},
        {"the lowest pid wins; the start reports the root of the program's lowest-pid session now",
         config(0s),
         {{0ms, {mic("confer.exe", 30), mic("ms-teams.exe", 20, 2)}, nothing},
          {1000ms,
           {mic("confer.exe", 30), mic("ms-teams.exe", 21, 8), mic("ms-teams.exe", 12, 1)},
           started("ms-teams.exe", "Microsoft Teams", 1)}}},
        {"while one program is followed, another is ignored until the first is gone",
         config(0s, 0s),
         {{0ms, {mic("ms-teams.exe", 20)}, nothing},
          {1000ms,
           {mic("confer.exe", 10), mic("ms-teams.exe", 20)},
           started("ms-teams.exe", "Microsoft Teams", 20)},
          {2000ms, {mic("confer.exe", 10)}, ended},
          {3000ms, {mic("confer.exe", 10)}, nothing},
          {4000ms, {mic("confer.exe", 10)}, started("confer.exe", "confer", 10)}}},
        {"an instant before since counts as no time elapsed",
         config(1s),
         {{5000ms, teams, nothing},
          {1000ms, teams, nothing},
          {6000ms, teams, started("MS-Teams.exe", "Microsoft Teams", 4)}}},
        {"an empty allow-list allows nothing",
         config(0s, 0s, {}),
         {{0ms, teams, nothing}, {1000ms, teams, nothing}}},
        {"a call is held while unheard; its end delay counts from the first list after",
         config(0s, 10s),
         {{0ms, teams, nothing},
          {1000ms, teams, started("MS-Teams.exe", "Microsoft Teams", 4)},
          {2000ms, none, nothing},
          {3000ms, none, nothing, unheard},
          {60000ms, none, nothing, unheard},
          {61000ms, none, nothing},
          {70999ms, none, nothing},
          {71000ms, none, ended}}},
        {"a program back after a long unheard stretch keeps its call",
         config(0s, 10s),
         {{0ms, teams, nothing},
          {1000ms, teams, started("MS-Teams.exe", "Microsoft Teams", 4)},
          {2000ms, none, nothing, unheard},
          {200000ms, none, nothing, unheard},
          {201000ms, none, nothing},
          {205000ms, teams, nothing},
          {300000ms, teams, nothing}}},
        {"a candidate is neither started nor forgotten while unheard",
         config(3s),
         {{0ms, teams, nothing},
          {1000ms, none, nothing, unheard},
          {5000ms, none, nothing, unheard},
          {6000ms, teams, started("MS-Teams.exe", "Microsoft Teams", 4)}}},
    };
    // A fresh detector per case keeps one script's state from leaking into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Detector detector(c.config);
        for (const auto& tick : c.ticks) {
            SCOPED_TRACE(tick.t.count());
            // hold() takes no instant, so the script cannot tell it how long the stretch without a
            // list lasted.
            EXPECT_EQ(tick.unheard ? detector.hold() : detector.update(at(tick.t), tick.sessions),
                      tick.expected);
        }
    }
}

// Start delay 0 and end delay 0, so only suppression keeps teams from starting on the second
// update.
TEST(Detector, SuppressionHoldsUntilTheProgramLeaves) {
    Detector detector(config(0s, 0s));
    detector.suppress();  // nothing seen yet: nothing to suppress
    EXPECT_EQ(detector.state(), DetectorState(Idle{}));

    // Teams becomes the candidate; suppress takes the program from the latest list.
    detector.update(at(0ms), teams);
    detector.suppress();
    EXPECT_EQ(detector.state(), DetectorState(Suppressed{"MS-Teams.exe"}));
    // A second suppress leaves the same program suppressed instead of failing or clearing it.
    detector.suppress();
    EXPECT_EQ(detector.state(), DetectorState(Suppressed{"MS-Teams.exe"}));
    Sessions both{mic("confer.exe", 5), mic("MS-Teams.exe", 40, 4)};
    // Confer is allowed and present, yet it is not taken up while teams still holds the
    // microphone.
    EXPECT_EQ(detector.update(at(1000ms), both), nothing);
    EXPECT_EQ(detector.update(at(2000ms), {mic("confer.exe", 5)}), nothing);  // back to Idle only
    EXPECT_EQ(detector.update(at(3000ms), {mic("confer.exe", 5)}), nothing);  // confer becomes pending
    EXPECT_EQ(detector.update(at(4000ms), {mic("confer.exe", 5)}), started("confer.exe", "confer", 5));

    // In Idle, suppression picks the program holding the microphone in the latest list.
    Detector idle(config(5s));
    // The start delay of 5s keeps the empty list from mattering; with no program in it, suppress
    // has nothing to pick.
    idle.update(at(0ms), none);
    idle.suppress();
    EXPECT_EQ(idle.state(), DetectorState(Idle{}));
    Detector active(config(0s));
    active.update(at(0ms), teams);
    // With start delay 0 the second update starts the call, so the suppress below turns a running
    // call into Suppressed.
    active.update(at(1000ms), teams);
    active.suppress();
    EXPECT_EQ(active.state(), DetectorState(Suppressed{"MS-Teams.exe"}));
    EXPECT_EQ(active.update(at(2000ms), none), nothing);  // a suppressed call never reports its end
}

TEST(Detector, AConfigChangeMidCall) {
    Detector detector(config(0s, 10s));
    detector.update(at(0ms), teams);
    ASSERT_EQ(detector.update(at(1000ms), teams), started("MS-Teams.exe", "Microsoft Teams", 4));

    // New delays apply to the instants already held.
    detector.update(at(2000ms), none);
    // The end would now fall at 2000 + 2000 = 4000ms, so 3000ms is still too early.
    detector.set_config(config(0s, 2s));
    EXPECT_EQ(detector.update(at(3000ms), none), nothing);
    // Teams is back at the instant the end would be due, so the call goes on with no event.
    EXPECT_EQ(detector.update(at(4000ms), teams), nothing);

    // Dropping the program from the allow-list ends the call at the next update, whatever the sessions.
    detector.set_config(config(0s, 2s, {"confer.exe"}));
    // The state already reads Idle, yet an end is still owed and comes out with the next update.
    EXPECT_EQ(detector.state(), DetectorState(Idle{}));
    // The update that reports the end does not also take confer as a candidate: confer becomes
    // pending at 6000ms and starts at 7000ms, even with start delay 0.
    EXPECT_EQ(detector.update(at(5000ms), {mic("confer.exe", 3)}), ended);
    EXPECT_EQ(detector.update(at(6000ms), {mic("confer.exe", 3)}), nothing);
    EXPECT_EQ(detector.update(at(7000ms), {mic("confer.exe", 3)}), started("confer.exe", "confer", 3));

    // So it does while the sessions cannot be listed.
    Detector dropped(config(0s, 2s));
    dropped.update(at(0ms), teams);
    ASSERT_EQ(dropped.update(at(1000ms), teams), started("MS-Teams.exe", "Microsoft Teams", 4));
    dropped.set_config(config(0s, 2s, {"confer.exe"}));
    // A hold also delivers the owed end; the second hold has nothing left to report.
    EXPECT_EQ(dropped.hold(), ended);
    EXPECT_EQ(dropped.hold(), nothing);

    // A pending candidate that is no longer allowed is dropped without an event.
    Detector pending(config(5s));
    pending.update(at(0ms), teams);
    // Teams was pending, not started, so dropping it from the allow-list yields no event at all.
    pending.set_config(config(5s, 10s, {"confer.exe"}));
    EXPECT_EQ(pending.state(), DetectorState(Idle{}));
    // Teams is no longer allowed, so seeing it again does not make it a candidate.
    EXPECT_EQ(pending.update(at(1000ms), teams), nothing);
}

// Idle means no update can report anything until a matching session appears; the detection loop stops asking
// for sessions then.
TEST(Detector, IsIdleOnlyWhenNoUpdateWithoutSessionsCanReportAnything) {
    struct Case {
        std::string name;
        std::function<void(Detector&)> steps;
        bool idle;
    };
    const std::vector<Case> cases{
        {"new", [](Detector&) {}, true},
        {"a candidate", [](Detector& d) { d.update(at(0ms), teams); }, false},
        {"a call",
         [](Detector& d) {
             d.update(at(0ms), teams);
             d.update(at(3000ms), teams);
         },
         false},
        {"a call whose program left, before its end delay",
         [](Detector& d) {
             d.update(at(0ms), teams);
             d.update(at(3000ms), teams);
             d.update(at(4000ms), none);
         },
         false},
        {"a call dropped by the allow-list, its end not yet reported",
         [](Detector& d) {
             d.update(at(0ms), teams);
             d.update(at(3000ms), teams);
             // Idle by state, but the owed end keeps is_idle false until an update reports it.
             d.set_config(config(3s, 10s, {"confer.exe"}));
         },
         false},
        {"the dropped call's end reported",
         [](Detector& d) {
             d.update(at(0ms), teams);
             d.update(at(3000ms), teams);
             d.set_config(config(3s, 10s, {"confer.exe"}));
             // Reporting the owed end empties the detector even though the list is empty.
             d.update(at(4000ms), none);
         },
         true},
        {"a suppressed program",
         [](Detector& d) {
             d.update(at(0ms), teams);
             d.suppress();
         },
         false},
        {"the suppressed program left",
         [](Detector& d) {
             d.update(at(0ms), teams);
             d.suppress();
             // The suppressed program's absence from a list clears the suppression, leaving
             // nothing to watch.
             d.update(at(1000ms), none);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The default config (start after 3s, end after 10s) is why the call cases update at 0ms
        // and then at 3000ms.
        Detector detector(config());
        c.steps(detector);
        EXPECT_EQ(detector.is_idle(), c.idle);
    }
}

TEST(Detector, FileNameKeysAndDisplayNames) {
    // Both separators cut the path, and the key is the last component lower-cased.
    EXPECT_EQ(file_name_key("C:\\Program Files/Teams\\MS-Teams.EXE"), "ms-teams.exe");
    // A trailing separator leaves an empty last component, hence an empty key.
    EXPECT_EQ(file_name_key("dir\\"), "");
    EXPECT_TRUE(is_allowed_app({"C:\\x\\MS-Teams.exe"}, "ms-teams.exe"));
    // Both sides reduce to the empty key, and two empty keys match.
    EXPECT_TRUE(is_allowed_app({"C:\\x\\"}, "/"));
    EXPECT_FALSE(is_allowed_app({"C:\\x\\"}, "ms-teams.exe"));
    EXPECT_FALSE(is_allowed_app({"ÄPP.exe"}, "äpp.exe"));  // only A to Z fold

    // Known programs map to fixed display names; any other name drops a trailing ".exe" and any
    // directory and keeps its own case, so ".exe" alone becomes "" and "skype", which has no
    // ".exe", stays whole.
    const std::vector<std::pair<std::string, std::string>> names{
        {"Teams.exe", "Microsoft Teams"},
        {"ms-teams.exe", "Microsoft Teams"},
        {"MSEDGE.EXE", "Edge"},
        {"chrome.exe", "Chrome"},
        {"firefox.exe", "Firefox"},
        {"microsip.exe", "MicroSIP"},
        {"Confer.EXE", "Confer"},
        {".exe", ""},
        {"a.exe", "a"},
        {"skype", "skype"},
        {"C:\\bin\\Confer.exe", "Confer"},
    };
    for (const auto& [app, display] : names) {
        EXPECT_EQ(app_display_name(app), display) << app;
    }
}

TEST(Detector, DelaysFromTheSettingsSaturateInsteadOfWrapping) {
    constexpr std::uint64_t largest_exact = 9'223'372'036;  // seconds in 2^63 - 1 nanoseconds, rounded down
    const struct {
        const char* name;
        std::uint64_t seconds;
        std::chrono::nanoseconds delay;
    } cases[] = {
        {"none", 0, 0ns},
        {"the page's largest end delay", 120, 120s},
        {"the largest that can be counted", largest_exact, std::chrono::seconds(largest_exact)},
        {"one second more", largest_exact + 1, std::chrono::nanoseconds::max()},
        {"2^63", std::uint64_t{1} << 63, std::chrono::nanoseconds::max()},
        {"2^64 - 1", UINT64_MAX, std::chrono::nanoseconds::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(delay_from_seconds(c.seconds), c.delay) << c.name;
    }

    // A hand-edited settings file with the largest number: the call never starts, and never ends by itself.
    Detector never_starts(DetectorConfig{{"ms-teams.exe"}, delay_from_seconds(UINT64_MAX), 10s, own});
    Detector never_ends(DetectorConfig{{"ms-teams.exe"}, 0s, delay_from_seconds(UINT64_MAX), own});
    EXPECT_EQ(never_ends.update(at(0ms), teams), nothing);
    // The call starts at 1ms, so every list in the loop below comes after a start.
    EXPECT_EQ(never_ends.update(at(1ms), teams), started("MS-Teams.exe", "Microsoft Teams", 4));
    // The last instant is 86,400,000 seconds, 1000 days; even that leaves the saturated delays far
    // from elapsed and the additions from overflowing.
    for (const auto t : {0ms, 1ms, 3'600'000ms, 86'400'000'000ms}) {
        EXPECT_EQ(never_starts.update(at(t), teams), nothing) << t.count();
        EXPECT_EQ(never_ends.update(at(t + 2ms), none), nothing) << t.count();
    }
}
