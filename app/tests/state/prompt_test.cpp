// The queue of calls waiting for the end-of-call decision, the prompt the page reads, and the window
// operations by label.
#include <gtest/gtest.h>

#include <fmt/format.h>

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

CallId insert_recorded_call(AppState& state) {
    auto now = state.wall_clock().now_local();
    CallId id = state.store().insert_call("Microsoft Teams", now, "", "").value();
    EXPECT_TRUE(state.store().complete_recording(
        id, recorder_core::date_time::add_local(now, std::chrono::seconds(95)), false));
    return id;
}

// The order in which the queue offers its calls, read by taking each off.
std::vector<CallId> offered(PromptQueue& queue) {
    std::vector<CallId> ids;
    while (auto front = queue.front()) {
        ids.push_back(front->call.id);
        EXPECT_EQ(front->more_waiting, queue.waiting() - 1);
        queue.dequeue(front->call.id);
    }
    return ids;
}

TEST(PromptQueue, EachCallOnceOldestFirstAndOnlyWhileItsRowExists) {
    TestApp app;
    AppState& state = app.state();
    const CallId first = insert_recorded_call(state);
    const CallId second = insert_recorded_call(state);
    const CallId third = insert_recorded_call(state);
    PromptQueue& queue = state.prompts();
    for (CallId id : {first, second, first, third}) {
        EXPECT_TRUE(queue.enqueue(id));
    }
    EXPECT_FALSE(queue.enqueue(999)) << "no row";
    const CallId damaged = insert_recorded_call(state);
    app.raw().exec(fmt::format("UPDATE calls SET interrupted = 'nein' WHERE id = {}", damaged));
    EXPECT_FALSE(queue.enqueue(damaged)) << "a row that cannot be read";
    EXPECT_EQ(queue.waiting(), 3U);
    EXPECT_FALSE(queue.holds(999));
    EXPECT_FALSE(queue.dequeue(999));
    EXPECT_TRUE(queue.dequeue(second));
    EXPECT_FALSE(queue.holds(second));
    EXPECT_EQ(offered(queue), (std::vector<CallId>{first, third}));
    EXPECT_EQ(queue.waiting(), 0U);
}

// The calls behind a front that cannot be shown are not held up by it: a row that is gone is dropped, and a
// row another writer damaged is passed over (logged once while it stays damaged) but stays queued, so that
// once mended it is offered again. A store that fails as a whole keeps the queue as it is, so that the next
// look offers the same call.
TEST(PromptQueue, TheFrontPassesOverRowsThatAreGoneOrDamagedButNotForAFailingStore) {
    struct Case {
        const char* name;
        std::string harm;                       // with {} for the front call's id
        std::string repair;                     // with {} likewise; empty: none
        std::string reason;                     // of the Error line; empty: none
        bool passed_over;                       // the prompt offers the call behind
        std::vector<int> offered_after_repair;  // 0 the front, 1 the call behind
    };
    for (const Case& c : {
             Case{"row gone", "DELETE FROM calls WHERE id = {}", "", "", true, {1}},
             Case{"a word for a flag",
                  "UPDATE calls SET interrupted = 'nein' WHERE id = {}",
                  "UPDATE calls SET interrupted = 0 WHERE id = {}",
                  "Invalid column type Text at index: 5, name: interrupted (expected Integer)",
                  true,
                  {0, 1}},
             Case{"an unknown status",
                  "UPDATE calls SET status = 'DONE' WHERE id = {}",
                  "UPDATE calls SET status = 'awaiting_decision' WHERE id = {}",
                  "corrupt stored value: unknown call status: DONE",
                  true,
                  {0, 1}},
             Case{"the calls table out of reach",
                  "ALTER TABLE calls RENAME TO calls_away",
                  "ALTER TABLE calls_away RENAME TO calls",
                  "no such table: calls",
                  false,
                  {0, 1}},
         }) {
        TestApp app;
        AppState& state = app.state();
        const CallId front = insert_recorded_call(state);
        const CallId behind = insert_recorded_call(state);
        state.prompts().enqueue(front);
        state.prompts().enqueue(behind);
        app.raw().exec(fmt::format(fmt::runtime(c.harm), front));
        testing_support::CaptureSink log;

        auto prompt = commands::get_pending_prompt(state);

        EXPECT_EQ(log.messages("quillmoor_lib::state", spdlog::level::err),
                  c.reason.empty() ? std::vector<std::string>{}
                                   : std::vector{fmt::format("could not load call {} for the prompt: {}",
                                                             front, c.reason)})
            << c.name;
        if (c.passed_over) {
            ASSERT_TRUE(prompt) << c.name;
            EXPECT_EQ(prompt->id, behind) << c.name;
            EXPECT_EQ(prompt->more_waiting, 0U) << c.name;
            EXPECT_EQ(state.prompts().waiting(), 1U) << c.name;
            EXPECT_EQ(log.messages("quillmoor_lib::state", spdlog::level::err).size(),
                      c.reason.empty() ? 0U : 1U)
                << c.name << ": logged once while it stays damaged";
        } else {
            EXPECT_EQ(prompt, std::nullopt) << c.name;
        }
        if (!c.repair.empty()) {
            app.raw().exec(fmt::format(fmt::runtime(c.repair), front));
        }
        std::vector<CallId> expected;
        for (int which : c.offered_after_repair) {
            expected.push_back(which == 0 ? front : behind);
        }
        EXPECT_EQ(offered(state.prompts()), expected) << c.name;
    }
}

TEST(PromptQueue, GoneRowsAreDroppedOnTheWayToThePrompt) {
    TestApp app;
    AppState& state = app.state();
    CallId first = insert_recorded_call(state);
    CallId second = insert_recorded_call(state);
    CallId third = insert_recorded_call(state);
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
    EXPECT_EQ(state.prompts().waiting(), 2U);

    state.prompts().dequeue(second);
    EXPECT_EQ(commands::get_pending_prompt(state)->language, "de")
        << "the settings' language without one of the call's";
    ASSERT_TRUE(state.store().delete_call_rows(third));
    EXPECT_EQ(commands::get_pending_prompt(state), std::nullopt);
    EXPECT_EQ(state.prompts().waiting(), 0U);
}

TEST(PromptChanged, HidesThePromptOnlyWhenNothingWaits) {
    TestApp app;
    const CallId id = insert_recorded_call(app.state());
    app.state().prompts().enqueue(id);
    emit_prompt_changed(app.handle());
    EXPECT_EQ(app.shell().windows->requests(), Requests{});
    app.state().prompts().dequeue(id);
    emit_prompt_changed(app.handle());
    EXPECT_EQ(app.shell().windows->requests(), Requests{"hide prompt"});
    auto sent = app.shell().events->sent();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1], (testing_support::SentEvent{"*", "prompt-changed", "null"}));
}

// Calls behind the front that can no longer be offered (their rows gone, or damaged by another writer) are
// not counted as waiting, and once the front is decided they do not keep the prompt shown over an empty page.
TEST(PromptChanged, CallsBehindTheFrontThatCannotBeOfferedNeitherCountNorKeepThePromptShown) {
    struct Case {
        const char* name;
        std::string harm;  // with {} for the id of a call behind the front
    };
    for (const Case& c : {
             Case{"rows gone", "DELETE FROM calls WHERE id = {}"},
             Case{"rows damaged", "UPDATE calls SET interrupted = 'nein' WHERE id = {}"},
         }) {
        TestApp app;
        AppState& state = app.state();
        const CallId front = insert_recorded_call(state);
        const CallId kept = insert_recorded_call(state);
        const CallId harmed = insert_recorded_call(state);
        const CallId last = insert_recorded_call(state);
        for (CallId id : {front, harmed, kept, last}) {
            state.prompts().enqueue(id);
        }
        app.raw().exec(fmt::format(fmt::runtime(c.harm), harmed));
        app.raw().exec(fmt::format(fmt::runtime(c.harm), last));

        auto prompt = commands::get_pending_prompt(state);
        ASSERT_TRUE(prompt) << c.name;
        EXPECT_EQ(prompt->id, front) << c.name;
        EXPECT_EQ(prompt->more_waiting, 1U) << c.name << ": only the call that can be offered";

        state.prompts().dequeue(front);
        emit_prompt_changed(app.handle());
        EXPECT_EQ(commands::get_pending_prompt(state)->id, kept) << c.name;
        state.prompts().dequeue(kept);
        emit_prompt_changed(app.handle());
        EXPECT_EQ(app.shell().windows->requests(), Requests{"hide prompt"}) << c.name;
        EXPECT_EQ(commands::get_pending_prompt(state), std::nullopt) << c.name;
    }
}

// The page's own read finds that its call can no longer be offered (another writer damaged or deleted its
// row) and that nothing waits behind it: the prompt goes, as after a decision. A call queued while that hide
// goes out (a recording ending, which shows the prompt itself) brings it back.
TEST(PromptChanged, ThePagesReadHidesThePromptWhenNothingCanBeOfferedAndACallQueuedMeanwhileShowsItAgain) {
    TestApp app;
    AppState& state = app.state();
    commands::CommandTable commands;
    recording::add_recording_commands(commands);
    const CallId shown = insert_recorded_call(state);
    state.prompts().enqueue(shown);
    EXPECT_EQ(commands.call(app.handle(), "get_pending_prompt")->find(fmt::format(R"("id":{})", shown)), 1U);
    EXPECT_EQ(app.shell().windows->requests(), Requests{});

    app.raw().exec(fmt::format("UPDATE calls SET interrupted = 'nein' WHERE id = {}", shown));
    EXPECT_EQ(commands.call(app.handle(), "get_pending_prompt"), "null");
    EXPECT_EQ(app.shell().windows->requests(), Requests{"hide prompt"});

    app.shell().windows->clear();
    const CallId next = insert_recorded_call(state);
    app.shell().windows->before_request([&](std::string_view request) {
        if (request == "hide prompt") {
            state.prompts().enqueue(next);
        }
    });
    EXPECT_EQ(commands.call(app.handle(), "get_pending_prompt"), "null");
    EXPECT_EQ(app.shell().windows->requests(), (Requests{"hide prompt", "show prompt"}));
    app.shell().windows->before_request({});
    EXPECT_EQ(commands::get_pending_prompt(state)->id, next);

    // Mended, the first call is offered again, before the later one.
    app.raw().exec(fmt::format("UPDATE calls SET interrupted = 0 WHERE id = {}", shown));
    auto prompt = commands::get_pending_prompt(state);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->id, shown);
    EXPECT_EQ(prompt->more_waiting, 1U);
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
