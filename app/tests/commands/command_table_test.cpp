// The command table as the page reaches it: names matched exactly, arguments decoded in declared order with
// the page's texts for wrong calls, blocking bodies that fail answered as text.
#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/commands/state_commands.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/store/store.hpp"
#include "support/test_app.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::commands;
using testing_support::TestApp;
namespace strict_json = recorder_core::base::strict_json;

// One wrong call: a label for the failure message, the command name, its raw argument text, and
// the exact error text the page must receive.
struct Case {
    const char* name;
    const char* command;
    const char* args;
    std::string error;
};

// Each case must be refused with exactly its text, and no event may reach the shell afterwards, so
// a refused call has no visible effect.
TEST(CommandTable, WrongCallsAreRefusedBeforeTheOperationRuns) {
    TestApp app;
    CommandTable commands;
    add_state_commands(commands);
    // Ids are decoded strictly: "7" as a string and 7.0 are both refused as i64, so a float with
    // no fraction still fails. With "{}", merge_speakers names only `id`, because decoding stops
    // at the first missing parameter in declared order. Keys match exactly, so "speaker_key" does
    // not satisfy `speakerKey`. An array payload and an unlisted service variant are also refused
    // by name.
    const Case cases[] = {
        {"a name one letter off", "list_call", "{}", "Command list_call not found"},
        {"an id as a string", "get_call", R"({"id":"7"})",
         "invalid args `id` for command `get_call`: invalid type: string \"7\", expected i64"},
        {"an id with a fraction", "get_call", R"({"id":7.5})",
         "invalid args `id` for command `get_call`: invalid type: floating point `7.5`, expected i64"},
        {"an id written as 7.0", "get_call", R"({"id":7.0})",
         "invalid args `id` for command `get_call`: invalid type: floating point `7.0`, expected i64"},
        {"no id", "get_call", "{}",
         "invalid args `id` for command `get_call`: command get_call missing required key id"},
        {"the first missing parameter is named", "merge_speakers", "{}",
         "invalid args `id` for command `merge_speakers`: command merge_speakers missing required key id"},
        {"a key spelled in another case", "rename_speaker", R"({"id":1,"speaker_key":"me","name":"A"})",
         "invalid args `speakerKey` for command `rename_speaker`: command rename_speaker missing required "
         "key "
         "speakerKey"},
        {"arguments that are no object", "get_call", "[7]",
         "invalid args `id` for command `get_call`: command get_call expected a value for key id but the IPC "
         "call "
         "used a bytes payload"},
        {"an unknown service", "has_api_key", R"({"service":"crm"})",
         "invalid args `service` for command `has_api_key`: unknown variant `crm`, expected `deepscript` or "
         "`backend`"},
    };
    for (const Case& c : cases) {
        // call takes the argument text and returns an expected-like answer; a false answer carries
        // the error text.
        auto answer = commands.call(app.handle(), c.command, c.args);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
    }
    // The shell's event list stays empty even after all of these refused calls.
    EXPECT_TRUE(app.shell().events->sent().empty());
}

TEST(CommandTable, UndeclaredKeysAreIgnoredAndAMissingTitleIsNone) {
    TestApp app;
    CommandTable commands;
    add_state_commands(commands);
    // The call is created with empty audio paths and titled "Alt" first, so that clearing the
    // title can be seen.
    auto id =
        app.state().store().insert_call("Manuell", app.state().wall_clock().now_local(), "", "").value();
    ASSERT_TRUE(app.state().store().set_title(id, "Alt"));
    // The arguments carry no title key and one undeclared key, "extra". The call still succeeds
    // and answers the JSON text "null".
    EXPECT_EQ(commands.call(app.handle(), "rename_call", fmt::format(R"({{"id":{},"extra":true}})", id)),
              "null");
    // The absent title was decoded as none, and the stored title was cleared.
    EXPECT_EQ(app.state().require_call(id)->title, std::nullopt);
}

TEST(CommandTable, AnAsynchronousCommandAnswersFromItsTask) {
    TestApp app;
    CommandTable commands;
    add_state_commands(commands);
    // The promise hands the answer from the callback to the test thread; get() blocks until the
    // task has answered.
    std::promise<CommandAnswer> answered;
    // dispatch returns true once the name is found and the task is started. The answer arrives
    // later through the callback.
    EXPECT_TRUE(commands.dispatch(app.handle(), "has_api_key",
                                  *strict_json::parse(R"({"service":"deepscript"})"),
                                  [&](CommandAnswer answer) { answered.set_value(std::move(answer)); }));
    EXPECT_EQ(answered.get_future().get(), "false");
    // For an unknown name, dispatch returns false and must never run the callback; FAIL inside it
    // would fail the test.
    EXPECT_FALSE(
        commands.dispatch(app.handle(), "nothing", strict_json::Value{}, [](CommandAnswer) { FAIL(); }));
}

TEST(RunBlocking, AFailingBodyAnswersItsText) {
    TestApp app;
    // An exception thrown by the body becomes an error text. Only its start and its end are
    // checked, since the part between them varies.
    auto answer =
        run_blocking(app.handle(), []() -> CommandAnswer { throw std::runtime_error("disk gone"); });
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("task ")) << answer.error();
    EXPECT_TRUE(answer.error().ends_with(" panicked with message disk gone")) << answer.error();
    // A body that succeeds passes its answer through unchanged.
    EXPECT_EQ(run_blocking(app.handle(), []() -> CommandAnswer { return "1"; }), "1");
}

}  // namespace
