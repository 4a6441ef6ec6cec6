#pragma once
// The commands of the page: a table from command name to handler. The shell's bridge is a thin adapter over
// `dispatch`; tests (and any headless driver) use `call`, which answers the same texts without a window.
//
// An answer is the JSON text of the value (`"null"` for nothing) or the plain error text the page shows.
// Inline commands run on the calling thread (the UI thread in the program) and answer before `dispatch`
// returns; asynchronous ones run as a task on the executor and do their blocking work through
// `run_blocking`, answering when the task ends.
//
// Each room declares the commands it adds in its own `<room>_commands.hpp`, as `add_<room>_commands(table)`;
// the shell's `add_app_commands` adds every room's, and a test adds those of the room it drives.
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "quillmoor_lib/commands/command_args.hpp"
#include "quillmoor_lib/state/app_handle.hpp"

namespace quillmoor_lib::commands {

using CommandAnswer = std::expected<std::string, std::string>;

enum class Execution { inline_call, asynchronous };

struct Command {
    Execution execution = Execution::inline_call;
    // Decodes its arguments in declared order (the first failure is the answer), then runs the operation.
    std::function<CommandAnswer(const state::AppHandle&, const CommandArgs&)> body;
};

class CommandTable {
  public:
    // A second command of the same name replaces the first.
    void add(std::string name, Command command);
    bool contains(std::string_view name) const;

    // False when no command has the name (the shell answers "Command {} not found"). Otherwise `respond` is
    // called exactly once: before returning for an inline command, from the task for an asynchronous one.
    bool dispatch(const state::AppHandle& app, std::string_view name,
                  recorder_core::base::strict_json::Value args,
                  std::function<void(CommandAnswer)> respond) const;

    // Runs the command to its answer and waits for it; an unknown name answers "Command {} not found".
    // `args` is JSON text; text that is no JSON counts as a bytes payload, as it does from the page.
    CommandAnswer call(const state::AppHandle& app, std::string_view name,
                       std::string_view args = "{}") const;

  private:
    std::map<std::string, Command, std::less<>> commands_;
};

// Runs `body` on the blocking pool and waits for it. A body that throws answers
// "task {} panicked with message {}"; one that the pool dropped before it ran answers "task {} was
// cancelled".
CommandAnswer run_blocking(const state::AppHandle& app, std::function<CommandAnswer()> body);

}  // namespace quillmoor_lib::commands
