/*
 * Registers the updater's page commands, each lambda holding a copy of the shared Updates pointer.
 * Checking and installing block, so they run on the blocking pool; the others answer at once from
 * stored state. Every answer is JSON text, with "null" for nothing or for plain success.
 */
#include "quillmoor_lib/update/update_commands.hpp"

#include "quillmoor_lib/update/update_check.hpp"
#include "quillmoor_lib/update/update_install.hpp"
#include "quillmoor_lib/update/update_status.hpp"
#include "recorder_core/base/json_writer.hpp"

namespace quillmoor_lib::update {

void add_update_commands(commands::CommandTable& table, std::shared_ptr<Updates> updates) {
    table.add(
        "check_for_update_now",
        {commands::Execution::asynchronous,
         [updates](const state::AppHandle& app, const commands::CommandArgs&) -> commands::CommandAnswer {
             return commands::run_blocking(app, [&app, &updates]() -> commands::CommandAnswer {
                 // With only_if_due false, the attempt always runs a check, so the optional always
                 // holds a value here.
                 return json_text(*attempt_update_check(app, *updates, false));
             });
         }});
    table.add(
        "install_update",
        {commands::Execution::asynchronous,
         [updates](const state::AppHandle& app, const commands::CommandArgs&) -> commands::CommandAnswer {
             return commands::run_blocking(app, [&app, &updates]() -> commands::CommandAnswer {
                 if (auto installed = install_update(app, *updates); !installed) {
                     return std::unexpected(installed.error());
                 }
                 // Success answers JSON null; a failure passes the installer's message on as the
                 // error.
                 return std::string("null");
             });
         }});
    table.add("get_update",
              {commands::Execution::inline_call,
               [updates](const state::AppHandle& app, const commands::CommandArgs&) {
                   auto info = get_update(app, *updates);
                   // No pending update answers "null".
                   return commands::CommandAnswer(info ? json_text(*info) : std::string("null"));
               }});
    // Every run can install an update: the installation goes to the per-user folder and the restart runs the
    // program from there, wherever this one was started from.
    table.add("can_self_update",
              {commands::Execution::inline_call, [](const state::AppHandle&, const commands::CommandArgs&) {
                   return commands::CommandAnswer("true");
               }});
    table.add(
        "get_app_version",
        {commands::Execution::inline_call, [updates](const state::AppHandle&, const commands::CommandArgs&) {
             // Written through JsonWriter so the version goes out as a quoted JSON string.
             return commands::CommandAnswer(
                 recorder_core::base::json::JsonWriter().string(updates->app_version()).take());
         }});
}

}  // namespace quillmoor_lib::update
