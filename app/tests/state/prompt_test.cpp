// The queue of calls waiting for the end-of-call decision, the prompt the page reads, and the window
// operations by label.
#include <gtest/gtest.h>

#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/recording/recording_commands.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/store/store.hpp"
#include "support/capture_sink.hpp"
#include "support/idle_recording.hpp"
#include "support/test_app.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::state;
using recorder_core::store::CallId;
using testing_support::TestApp;
using Requests = std::vector<std::string>;

CallId insert_call(AppState& state) {
    auto now = state.wall_clock().now_local();
    CallId id = state.store().insert_call("Microsoft Teams", now, "", "").value();
    EXPECT_TRUE(state.store().complete_recording(
        id, recorder_core::date_time::add_local(now, std::chrono::seconds(95)), false));
    return id;
}

TEST(PromptQueue, EachIdOnceOldestFirst) {
    TestApp app;
    AppState& state = app.state();
    for (CallId id : {5, 7, 5, 9}) {
        state.prompts().enqueue(id);
    }
    EXPECT_EQ(*state.prompts().lock(), (PromptQueue::Calls{5, 7, 9}));
    EXPECT_FALSE(state.prompts().dequeue(4));
    EXPECT_TRUE(state.prompts().dequeue(7));
    EXPECT_EQ(*state.prompts().lock(), (PromptQueue::Calls{5, 9}));
    EXPECT_TRUE(state.prompts().dequeue(9));
    EXPECT_TRUE(state.prompts().dequeue(5));
    EXPECT_EQ(state.prompts().length(), 0U);
}

// A kept call is queued only while its row is there.
TEST(PromptQueue, AKeptCallIsQueuedOnlyWhileItsRowExists) {
    TestApp app;
    PromptQueue& queue = app.state().prompts();
    EXPECT_FALSE(queue.enqueue_if(3, [] { return false; }));
    EXPECT_TRUE(queue.enqueue_if(4, [] { return true; }));
    EXPECT_TRUE(queue.enqueue_if(4, [] { return true; }));
    EXPECT_EQ(queue.length(), 1U);
    EXPECT_FALSE(queue.holds(3));
}

TEST(PromptQueue, GoneRowsAreDroppedOnTheWayToThePrompt) {
    TestApp app;
    AppState& state = app.state();
    CallId first = insert_call(state);
    CallId second = insert_call(state);
    CallId third = insert_call(state);
    for (CallId id : {first, second, third}) {
        state.prompts().enqueue(id);
    }
    ASSERT_TRUE(state.store().delete_call_rows(first));
    ASSERT_TRUE(state.store().set_language(second, "it"));

    auto prompt = commands::get_pending_prompt(state);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->id, second);
    EXPECT_EQ(prompt->more_waiting, 1U);
    EXPECT_EQ(prompt->duration_secs, 95);
    EXPECT_EQ(prompt->language, "it");
    EXPECT_EQ(state.prompts().length(), 2U);

    state.prompts().dequeue(second);
    EXPECT_EQ(commands::get_pending_prompt(state)->language, "de")
        << "the settings' language without one of the call's";
    ASSERT_TRUE(state.store().delete_call_rows(third));
    EXPECT_EQ(commands::get_pending_prompt(state), std::nullopt);
    EXPECT_EQ(state.prompts().length(), 0U);
}

TEST(PromptChanged, HidesThePromptOnlyWhenNothingWaits) {
    TestApp app;
    app.state().prompts().enqueue(1);
    emit_prompt_changed(app.handle());
    EXPECT_EQ(app.shell().windows->requests(), Requests{});
    app.state().prompts().dequeue(1);
    emit_prompt_changed(app.handle());
    EXPECT_EQ(app.shell().windows->requests(), Requests{"hide prompt"});
    auto sent = app.shell().events->sent();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1], (testing_support::SentEvent{"*", "prompt-changed", "null"}));
}

TEST(PromptChanged, AFailedSendIsLoggedAndChangesNothingElse) {
    TestApp app;
    app.shell().events->fail_with(ShellError{ShellError::Kind::failed, "no page"});
    testing_support::CaptureSink log;
    emit_prompt_changed(app.handle());
    EXPECT_EQ(log.messages("quillmoor_lib::commands", spdlog::level::err),
              std::vector<std::string>{"could not emit prompt-changed: no page"});
    EXPECT_EQ(app.shell().windows->requests(), Requests{"hide prompt"});
}

TEST(Windows, ShowUnminimisesShowsAndFocusesEvenWhenOneRequestFails) {
    TestApp app;
    show_window(app.handle(), "main");
    show_window(app.handle(), "nowhere");
    app.shell().windows->fail_with(ShellError{ShellError::Kind::failed, "busy"});
    show_window(app.handle(), "prompt");
    EXPECT_EQ(app.shell().windows->requests(),
              (Requests{"unminimise main", "show main", "focus main", "unminimise nowhere",
                        "unminimise prompt", "show prompt", "focus prompt"}));
}

TEST(Windows, VisibilityFailuresAreLogged) {
    TestApp app;
    testing_support::CaptureSink log;
    set_window_visible(app.handle(), "nowhere", true);
    app.shell().windows->fail_with(ShellError{ShellError::Kind::failed, "busy"});
    set_window_visible(app.handle(), "recorder", false);
    EXPECT_EQ(log.messages("quillmoor_lib::commands", spdlog::level::err),
              std::vector<std::string>{"could not change visibility of window recorder: busy"});
}

TEST(Windows, TheRecorderShowsWhileARecordingRuns) {
    TestApp app;
    show_recorder_if_recording(app.handle());
    EXPECT_EQ(app.shell().windows->requests(), Requests{});
    app.state().recording().put(testing_support::idle_recording(app.dir() / "recordings", 1));
    show_recorder_if_recording(app.handle());
    EXPECT_EQ(app.shell().windows->requests(), Requests{"show recorder"});
}

TEST(Windows, TheShowRecorderCommandShowsItWhateverTheState) {
    TestApp app;
    commands::CommandTable commands;
    recording::add_recording_commands(commands);
    EXPECT_EQ(commands.call(app.handle(), "show_recorder"), "null");
    EXPECT_EQ(app.shell().windows->requests(),
              (Requests{"unminimise recorder", "show recorder", "focus recorder"}));
    EXPECT_EQ(commands.call(app.handle(), "get_pending_prompt"), "null");
}

}  // namespace
