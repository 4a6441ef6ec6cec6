// The commands of the recording, of the prompt, of the device test and the device list. Those that start or
// stop tracks or test the devices run as a task and do their work on the blocking pool: they wait for the
// sound server and the disk; reading the state and showing the recorder are inline.
#include <fmt/format.h>

#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/recording/device_test.hpp"
#include "quillmoor_lib/recording/recording.hpp"
#include "quillmoor_lib/recording/recording_commands.hpp"
#include "quillmoor_lib/recording/recording_payloads.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_core/runtime/clock.hpp"

namespace quillmoor_lib::recording {
namespace {

template <typename T>
commands::CommandAnswer answer(const state::AppResult<T>& done, auto json) {
    if (!done) {
        return std::unexpected(done.error().text);
    }
    return json();
}

commands::Command blocking(std::function<commands::CommandAnswer(const state::AppHandle&)> body) {
    return {commands::Execution::asynchronous,
            [body = std::move(body)](const state::AppHandle& app, const commands::CommandArgs&) {
                return commands::run_blocking(app, [&] { return body(app); });
            }};
}

}  // namespace

void add_recording_commands(commands::CommandTable& table) {
    table.add("get_recording_state",
              {commands::Execution::inline_call,
               [](const state::AppHandle& app, const commands::CommandArgs&) -> commands::CommandAnswer {
                   return json_text(app.state().recording().state());
               }});
    table.add("get_pending_prompt",
              {commands::Execution::inline_call,
               [](const state::AppHandle& app, const commands::CommandArgs&) -> commands::CommandAnswer {
                   auto prompt = commands::get_pending_prompt(app.state());
                   // The call the prompt showed can no longer be offered (its row was damaged or deleted
                   // by another writer) and none waits behind it: the window goes, as after a decision.
                   if (!prompt) {
                       state::hide_prompt_if_nothing_waits(app);
                   }
                   return json_text(prompt);
               }});
    table.add("show_recorder",
              {commands::Execution::inline_call,
               [](const state::AppHandle& app, const commands::CommandArgs&) -> commands::CommandAnswer {
                   state::show_window(app, state::windows::recorder);
                   return std::string("null");
               }});
    table.add("start_manual_recording", blocking([](const state::AppHandle& app) {
                  auto started = start_manual_recording_command(app);
                  return answer(started, [&] { return fmt::format("{}", *started); });
              }));
    table.add("stop_recording", blocking([](const state::AppHandle& app) {
                  return answer(stop_recording_command(app), [] { return std::string("null"); });
              }));
    table.add("discard_current_recording", blocking([](const state::AppHandle& app) {
                  return answer(discard_current_recording_command(app), [] { return std::string("null"); });
              }));
    table.add("test_devices", blocking([](const state::AppHandle& app) {
                  auto levels = test_devices(app.state(), app.clock());
                  return answer(levels, [&] { return json_text(*levels); });
              }));
    // Never fails: a listing that fails answers empty lists.
    table.add("list_devices", blocking([](const state::AppHandle& app) -> commands::CommandAnswer {
                  return json_text(recorder_audio::list_audio_devices(app.state().audio_system()));
              }));
}

}  // namespace quillmoor_lib::recording
