// The tray's menu entries on a real sound server and store, with the recording fakes of the shell: what each
// entry shows, starts and finishes, idle and during a recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/recording/recording_lifecycle.hpp"
#include "quillmoor_lib/recording/tray_actions.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "support/capture_sink.hpp"
#include "support/eventually.hpp"
#include "support/integration/pulse_app.hpp"

using namespace std::chrono_literals;
using namespace quillmoor_lib;
using namespace quillmoor_lib::recording;
using app_testing::PulseApp;
using audio_testing::eventually;
using recorder_core::store::CallStatus;

namespace {

// The window requests of the recording shell without the unminimise/focus that come with showing.
std::vector<std::string> shows_and_hides(const PulseApp& rig) {
    std::vector<std::string> seen;
    // Requests are kept in the order the shell got them, so a comparison also checks order, as in
    // {"show main", "show recorder"}.
    for (const auto& request : rig.shell().windows->requests()) {
        if (request.starts_with("show ") || request.starts_with("hide ")) {
            seen.push_back(request);
        }
    }
    return seen;
}

// Counts the runs of the end-program callback. The count is atomic because tests poll it with
// `eventually` while the callback may run on another thread.
struct Ended {
    std::atomic<int> times{0};
    // The callback captures `this`, so the `Ended` must outlive every call of it; each test keeps
    // it beside the rig.
    EndProgram program() {
        return [this] { ++times; };
    }
};

TEST(TrayActions, RecordStartsAManualRecordingWhenIdleAndOnlyShowsTheRecorderWhileOneRuns) {
    PulseApp rig;
    Ended ended;
    on_tray_menu_event(rig.handle(), "record", ended.program());
    // The recording starts asynchronously, so the slot is polled rather than read once.
    ASSERT_TRUE(eventually([&] { return rig.state().recording().state().recording.has_value(); }));
    const auto first = rig.state().recording().state().recording->call_id;
    // A recording started from the tray is stored with the app name "Manuell".
    EXPECT_EQ(rig.state().require_call(first)->app, "Manuell");
    // The payload is read only after a "recording-state" event has arrived; its last one must name
    // the new call.
    ASSERT_TRUE(eventually([&] { return !rig.shell().events->sent("recording-state").empty(); }));
    EXPECT_EQ(app_testing::payloads(rig.shell(), "recording-state").back()["call_id"], first);
    EXPECT_EQ(shows_and_hides(rig), std::vector<std::string>{"show recorder"});

    // Clearing the window log lets the second click's requests be checked on their own.
    rig.shell().windows->clear();
    on_tray_menu_event(rig.handle(), "record", ended.program());
    EXPECT_EQ(shows_and_hides(rig), std::vector<std::string>{"show recorder"});
    // A second "record" while one runs starts nothing new: the same call stays in the slot, and
    // only the recorder is shown.
    EXPECT_EQ(rig.state().recording().state().recording->call_id, first);
    EXPECT_EQ(ended.times, 0);
}

TEST(TrayActions, RecordDuringTheDeviceTestIsRefusedLoggedAndToldWithoutAWindow) {
    PulseApp rig;
    Ended ended;
    testing_support::CaptureSink log;
    auto testing = rig.state().recording().claim_devices("test");  // what the device test holds while it runs
    ASSERT_TRUE(testing);
    on_tray_menu_event(rig.handle(), "record", ended.program());
    // Told last.
    ASSERT_TRUE(eventually([&] { return !rig.shell().notifier->shown().empty(); }));
    // Because the notification comes last, the log line is already there once it is seen, so the
    // log is read without waiting.
    EXPECT_EQ(log.messages("quillmoor_lib::tray", spdlog::level::err),
              std::vector<std::string>{std::string("manual recording from tray failed: ") +
                                       std::string(state::RecordingSlot::devices_busy_refusal)});
    EXPECT_EQ(rig.shell().notifier->shown(),
              std::vector<std::string>{std::string("Aufnahme fehlgeschlagen | ") +
                                       std::string(state::RecordingSlot::devices_busy_refusal)});
    // The refusal leaves the slot empty and shows or hides no window.
    EXPECT_FALSE(rig.state().recording().state().recording);
    EXPECT_TRUE(shows_and_hides(rig).empty());
}

TEST(TrayActions, OpenShowsTheRecorderBesideMainOnlyWhileARecordingRuns) {
    PulseApp rig;
    Ended ended;
    on_tray_menu_event(rig.handle(), "open", ended.program());
    // With nothing recording, "open" shows the main window alone.
    EXPECT_EQ(shows_and_hides(rig), std::vector<std::string>{"show main"});

    // The recording is started directly, not through the tray, and the window log is cleared
    // afterwards. Only the requests of "open" are counted.
    ASSERT_TRUE(start_manual_recording(rig.state()));
    rig.shell().windows->clear();
    on_tray_menu_event(rig.handle(), "open", ended.program());
    EXPECT_EQ(shows_and_hides(rig), (std::vector<std::string>{"show main", "show recorder"}));
    // An entry with an unknown name does not end the program.
    on_tray_menu_event(rig.handle(), "no such entry", ended.program());
    EXPECT_EQ(ended.times, 0);
}

TEST(TrayActions, QuitFinishesARunningRecordingQuietlyThenEndsTheProgram) {
    PulseApp rig;
    Ended ended;
    auto started = start_manual_recording(rig.state());
    ASSERT_TRUE(started) << started.error().text;
    // Window and event logs are cleared after the start, so whatever appears later comes from
    // "quit".
    rig.shell().windows->clear();
    rig.shell().events->clear();

    on_tray_menu_event(rig.handle(), "quit", ended.program());
    // The program is ended only once the recording is finished, and the wait ends when the
    // callback has run exactly once.
    ASSERT_TRUE(eventually([&] { return ended.times == 1; }));
    auto call = rig.state().require_call(*started);
    ASSERT_TRUE(call);
    // The quit leaves the call awaiting the user's decision, with its end time set.
    EXPECT_EQ(call->status, CallStatus::AwaitingDecision);
    EXPECT_TRUE(call->ended_at.has_value());
    // Offered in the list at the next start, not now: no prompt, no events, no window.
    EXPECT_FALSE(commands::get_pending_prompt(rig.state()));
    EXPECT_TRUE(rig.shell().events->sent().empty());
    EXPECT_TRUE(shows_and_hides(rig).empty());
}

TEST(TrayActions, QuitWithoutARecordingEndsTheProgramAtOnce) {
    PulseApp rig;
    Ended ended;
    testing_support::CaptureSink log;
    // Without a recording, "quit" has nothing to finish: it ends the program once and logs no
    // error under the tray's logger.
    on_tray_menu_event(rig.handle(), "quit", ended.program());
    ASSERT_TRUE(eventually([&] { return ended.times == 1; }));
    EXPECT_TRUE(log.messages("quillmoor_lib::tray", spdlog::level::err).empty());
}

}  // namespace
