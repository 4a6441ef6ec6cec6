/*
 * Drives the command bridge through the real web views of a ShellFixture. A page's call answers
 * JSON text wrapped as {"ok":…} or {"err":"…"}, and the tests compare these texts exactly. The
 * command table can also be called headless, and that answer serves as the reference the page's
 * answer must equal. Further tests cover asynchronous commands run by run_blocking, failures
 * inside them, events sent from other threads, level events that reach only shown windows, and the
 * locks on which pages may call or navigate.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "quillmoor_lib/state/events.hpp"
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store.hpp"
#include "support/gtk_loop.hpp"
#include "support/shell_fixture.hpp"

using testing_support::call_async;
using testing_support::evaluate;
using testing_support::run_until;
using testing_support::ShellFixture;

namespace {

// Wraps an answer the way the bridge returns a success, so expectations read as the bare JSON.
std::string ok(const std::string& json) {
    return "{\"ok\":" + json + "}";
}
// The text is inserted without escaping, so callers pass it as it must appear inside the JSON
// string, with backslashes already doubled where the answer has them.
std::string err(const std::string& text) {
    return "{\"err\":\"" + text + "\"}";
}

TEST(Bridge, AnswersAndErrorTextsThroughTheRealWebView) {
    ShellFixture shell;
    struct Case {
        const char* name;
        std::string command;
        std::string args;
        std::string expected;
    };
    // Arguments are written as JavaScript object literals because the page evaluates them.
    // Argument errors name the first parameter that fails, keys are expected in camel case, and an
    // operation's own refusal arrives as its bare text.
    const Case cases[] = {
        {"inline query", "list_calls", "{}", ok("[]")},
        {"nothing waits for the prompt", "get_pending_prompt", "{}", ok("null")},
        {"extra keys are ignored", "get_pending_prompt", "{foo: 1}", ok("null")},
        {"an operation's refusal is the bare text", "get_call", "{id: 7}", err("Gespräch nicht gefunden")},
        {"a name one letter off", "list_call", "{}", err("Command list_call not found")},
        {"a name in other case", "List_calls", "{}", err("Command List_calls not found")},
        {"id as a string", "get_call", "{id: \"7\"}",
         err("invalid args `id` for command `get_call`: invalid type: string \\\"7\\\", expected i64")},
        {"id with a fraction", "get_call", "{id: 7.5}",
         err("invalid args `id` for command `get_call`: invalid type: floating point `7.5`, expected i64")},
        {"missing id", "get_call", "{}",
         err("invalid args `id` for command `get_call`: command get_call missing required key id")},
        {"the first failing parameter is named", "merge_speakers", "{}",
         err("invalid args `id` for command `merge_speakers`: command merge_speakers missing required key "
             "id")},
        {"snake case key is a missing camel case key", "rename_speaker",
         "{id: 1, speaker_key: \"me\", name: \"x\"}",
         err("invalid args `speakerKey` for command `rename_speaker`: command rename_speaker missing "
             "required key "
             "speakerKey")},
        {"arguments that are no object", "get_call", "[7]",
         err("invalid args `id` for command `get_call`: command get_call expected a value for key id but the "
             "IPC "
             "call used a bytes payload")},
        {"negative lease", "release_playback", "{id: 1, lease: -1}",
         err("invalid args `lease` for command `release_playback`: invalid value: integer `-1`, expected "
             "u64")},
        {"asynchronous refusal", "prepare_playback", "{id: 5}", err("Gespräch nicht gefunden")},
        {"a stale lease answers null", "release_playback", "{id: 5, lease: 3}", ok("null")},
        {"the CRM key is not the page's", "has_api_key", "{service: \"backend\"}",
         err("Dieser Schlüssel wird über die Backend-Anmeldung verwaltet")},
        {"an unknown service", "has_api_key", "{service: \"other\"}",
         err("invalid args `service` for command `has_api_key`: unknown variant `other`, expected "
             "`deepscript` or "
             "`backend`")},
        {"asynchronous answer", "has_api_key", "{service: \"deepscript\"}", ok("false")},
        {"the project's version", "get_app_version", "{}", ok("\"" QM_APP_VERSION "\"")},
        {"self-update", "can_self_update", "{}", ok("true")},
    };
    // Every case is called from the main window's page, so each answer has crossed the real view.
    for (const auto& c : cases) {
        EXPECT_EQ(shell.call("main", c.command, c.args), c.expected) << c.name;
    }
    // Every app window may call.
    EXPECT_EQ(shell.call("recorder", "get_pending_prompt"), ok("null"));
    EXPECT_EQ(shell.call("prompt", "get_pending_prompt"), ok("null"));
}

// The answer's text crosses as UTF-8 bytes: a list of megabytes with letters beyond ASCII (and beyond the
// 16-bit plane) reaches the page exactly as the command wrote it.
TEST(Bridge, ALargeAnswerWithTextsBeyondAsciiArrivesWhole) {
    ShellFixture shell;
    // A recursive query inserts 5000 rows whose titles mix umlauts, typographic quotes, a dash and
    // a character beyond the 16-bit plane. This lets the listing exceed a megabyte, as the
    // assertion after the headless call demands.
    ASSERT_TRUE(shell.state().store().with_connection([](recorder_core::store::sqlite::Database& db) {
        return db.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
            "INSERT INTO calls (app, started_at, status, interrupted, mic_path, out_path, audio_deleted, "
            "title) "
            "SELECT 'teams.exe', '2024-05-03T14:00:00+02:00', 'done', 0, '', '', 0, "
            "'Gespräch mit Frau Müller – „Angebot“ 🎧 ' || i FROM n");
    }));
    // Called directly on the command table, this gives the reference text with no view in between.
    const auto headless = shell.desktop().commands().call(shell.app(), "list_calls");
    ASSERT_TRUE(headless) << headless.error();
    ASSERT_GT(headless->size(), 1'000'000U);
    // invokeText yields the answer's raw text, which arrives JSON-encoded from the script. Parsing
    // it back into a string lets the comparison be byte for byte against the headless answer.
    const auto in_the_page = nlohmann::json::parse(
        call_async(shell.view("main"), "return await window.invokeText('list_calls', {});"));
    EXPECT_TRUE(in_the_page.get<std::string>() == *headless) << "the text differs";
}

TEST(Bridge, TheProgramRegistersEveryCommandOfItsCatalogue) {
    ShellFixture shell;
    // The CRM's and the self-updater's commands come with those parts.
    for (const char* name : {"list_calls",
                             "get_call",
                             "get_call_brief",
                             "rename_call",
                             "rename_speaker",
                             "merge_speakers",
                             "unmerge_speaker",
                             "get_recording_state",
                             "start_manual_recording",
                             "stop_recording",
                             "discard_current_recording",
                             "test_devices",
                             "list_devices",
                             "show_recorder",
                             "get_pending_prompt",
                             "get_settings",
                             "save_settings",
                             "set_api_key",
                             "has_api_key",
                             "transcribe_call",
                             "retry_call",
                             "discard_call",
                             "prepare_playback",
                             "release_playback",
                             "get_app_version",
                             "can_self_update"}) {
        EXPECT_TRUE(shell.desktop().commands().contains(name)) << name;
    }
    // A listing needs no arguments and ignores any it gets.
    const auto devices = nlohmann::json::parse(shell.call("main", "list_devices", "{foo: 1}"));
    EXPECT_TRUE(devices["ok"]["inputs"].is_array()) << devices;
    EXPECT_TRUE(devices["ok"]["outputs"].is_array()) << devices;
}

TEST(Bridge, AnAsynchronousCommandDoesNotHoldUpTheUiThread) {
    ShellFixture shell;
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    // The body spins until release is set, polling every 5 ms, and sets started when it begins.
    // The test can then act while the command is known to be in progress.
    shell.desktop().commands().add(
        "slow_test",
        {quillmoor_lib::commands::Execution::asynchronous,
         [&](const quillmoor_lib::state::AppHandle& app, const quillmoor_lib::commands::CommandArgs&) {
             return quillmoor_lib::commands::run_blocking(
                 app, [&]() -> quillmoor_lib::commands::CommandAnswer {
                     started = true;
                     while (!release) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     }
                     return std::string("\"slow\"");
                 });
         }});
    auto* main = shell.view("main");
    // window.slow starts as null, and only the promise's resolution replaces it.
    evaluate(main, "window.slow = null; window.invoke('slow_test', {}).then(r => window.slow = r);");
    // run_until pumps the loop until the body has begun, so the following checks happen while it
    // is blocked.
    ASSERT_TRUE(run_until([&] { return started.load(); }));
    // The slow call is still running; an inline command answers meanwhile.
    EXPECT_EQ(shell.call("main", "get_pending_prompt"), ok("null"));
    // The slow call has not answered yet, although the inline call above already has.
    EXPECT_EQ(evaluate(main, "window.slow"), "null");
    release = true;
    ASSERT_TRUE(run_until([&] { return evaluate(main, "window.slow") != "null"; }));
    // The resolved value is the same envelope a direct call returns, wrapping the body's JSON
    // text.
    EXPECT_EQ(evaluate(main, "window.slow"), ok("\"slow\""));
}

TEST(Bridge, AFailureInsideABlockingBodyRejectsOnlyThatCall) {
    ShellFixture shell;
    shell.desktop().commands().add(
        "throwing_test",
        {quillmoor_lib::commands::Execution::asynchronous,
         [](const quillmoor_lib::state::AppHandle& app, const quillmoor_lib::commands::CommandArgs&) {
             return quillmoor_lib::commands::run_blocking(
                 app, []() -> quillmoor_lib::commands::CommandAnswer { throw std::runtime_error("boom"); });
         }});
    // The thrown exception becomes an error answer. The middle of the text names the task and is
    // not fixed, so only its start and end are checked.
    const std::string answer = shell.call("main", "throwing_test");
    EXPECT_TRUE(answer.starts_with("{\"err\":\"task ") && answer.ends_with(" panicked with message boom\"}"))
        << answer;
    // The bridge keeps answering other commands after the failure.
    EXPECT_EQ(shell.call("main", "list_calls"), ok("[]"));
}

TEST(Bridge, EventsReachTheAppWindowsFromAnyThread) {
    ShellFixture shell;
    // The sender thread is joined before any check, so all three events are already sent. Their
    // arrival in the pages still waits on the main loop, hence run_until.
    std::thread([&] {
        quillmoor_lib::state::send_event(shell.app(), quillmoor_lib::state::events::prompt_changed, "null");
        quillmoor_lib::state::emit_call_updated(shell.app(), 12);
        quillmoor_lib::state::send_event(shell.app(), quillmoor_lib::state::events::backend_login_error,
                                         R"({"message":"a \"quoted\" </script> text"})");
    }).join();
    // The login error goes to the main window alone. Its payload holds escaped quotes and a
    // closing script tag, which must reach the page unchanged.
    const std::string all = R"([["prompt-changed",null],["call-updated",{"id":12}]])";
    const std::string main_only =
        R"([["prompt-changed",null],["call-updated",{"id":12}],["backend-login-error",{"message":"a \"quoted\" </script> text"}]])";
    ASSERT_TRUE(run_until([&] { return evaluate(shell.view("main"), "window.events") == main_only; }))
        << evaluate(shell.view("main"), "window.events");
    ASSERT_TRUE(run_until([&] { return evaluate(shell.view("recorder"), "window.events") == all; }));
    // Checked once without waiting, after the recorder's log has already matched.
    EXPECT_EQ(evaluate(shell.view("prompt"), "window.events"), all);
}

TEST(Bridge, LevelsReachOnlyTheShownWindowsAndAWindowShownAgainGetsTheNext) {
    ShellFixture shell;
    // Sends from a fresh thread and joins it, as in the test above.
    auto send = [&](const quillmoor_lib::state::Event& event, const std::string& payload) {
        std::thread([&] { quillmoor_lib::state::send_event(shell.app(), event, payload); }).join();
    };
    // Every window gets "prompt-changed": once a page has it, all that was sent before it has arrived too.
    auto events_after_mark = [&](const char* label, const std::string& expected) {
        return run_until([&] { return evaluate(shell.view(label), "window.events") == expected; });
    };
    const std::string first = R"({"mic":0.5,"out":0.25,"failed_tracks":[]})";
    const std::string second = R"({"mic":0.125,"out":0.75,"failed_tracks":["out"]})";

    // The expectations below show this first levels event in no window's log.
    send(quillmoor_lib::state::events::levels, first);  // no window shown: nobody draws it
    shell.desktop().windows().show("recorder");
    // Only the recorder is shown now, so only it logs this event.
    send(quillmoor_lib::state::events::levels, first);
    send(quillmoor_lib::state::events::prompt_changed, "null");
    const std::string mark = R"(["prompt-changed",null])";
    EXPECT_TRUE(events_after_mark("recorder", R"([["levels",)" + first + "]," + mark + "]"))
        << evaluate(shell.view("recorder"), "window.events");
    EXPECT_TRUE(events_after_mark("main", "[" + mark + "]")) << evaluate(shell.view("main"), "window.events");
    EXPECT_TRUE(events_after_mark("prompt", "[" + mark + "]"));

    // The window is closed through GTK, but its view is still evaluated below and keeps receiving
    // other events.
    gtk_window_close(shell.desktop().windows().gtk_window("recorder"));  // as the user closes it
    shell.desktop().windows().show("main");
    send(quillmoor_lib::state::events::levels, second);
    send(quillmoor_lib::state::events::prompt_changed, "null");
    // The main window, shown now, gets the second levels event between two marks.
    EXPECT_TRUE(events_after_mark("main", "[" + mark + R"(,["levels",)" + second + "]," + mark + "]"))
        << evaluate(shell.view("main"), "window.events");
    // The closed recorder gets the mark but not the second levels event.
    EXPECT_TRUE(events_after_mark("recorder", R"([["levels",)" + first + "]," + mark + "," + mark + "]"))
        << evaluate(shell.view("recorder"), "window.events");
}

TEST(Bridge, OnlyTheAppPageCanCallAndItCannotBeNavigatedAway) {
    ShellFixture shell;
    bool loaded = false;
    // An outside window on a blank page reports through the first callback once loaded.
    ASSERT_TRUE(shell.app().windows().open_external({"backend-login", "about:blank", "Login", 400, 300},
                                                    {[&](std::string) { loaded = true; }, [] {}}));
    ASSERT_TRUE(run_until([&] { return loaded; }));
    auto* outside = shell.desktop().windows().web_view("backend-login");
    // The outside page has no message handler for the bridge, so it has no way to send a command.
    EXPECT_EQ(evaluate(outside,
                       "typeof (window.webkit && window.webkit.messageHandlers && "
                       "window.webkit.messageHandlers.quillmoor)"),
              "\"undefined\"");

    // Navigation away from the app page is refused; the page stays and still answers.
    auto* main = shell.view("main");
    // The target is a loopback address.
    evaluate(main, "window.marker = 1; location.href = 'http://127.0.0.1:9/elsewhere';");
    // Fifty loop iterations give a navigation the chance to start before the check.
    for (int i = 0; i < 50; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    // The address is unchanged and the marker survives, which shows the page was neither replaced
    // nor reloaded.
    EXPECT_EQ(std::string(webkit_web_view_get_uri(main)), "app://localhost/index.html");
    EXPECT_EQ(evaluate(main, "window.marker"), "1");
    // A new window is refused.
    EXPECT_EQ(evaluate(main, "window.open('app://localhost/index.html') === null"), "true");
    // After both refusals the page still answers commands.
    EXPECT_EQ(shell.call("main", "list_calls"), ok("[]"));
}

}  // namespace
