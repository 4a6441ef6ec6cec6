/*
 * Keeps the command table, runs each command either inline or as an executor task, and numbers the
 * blocking-pool jobs. `call` drives `dispatch` with a promise, so both paths can be waited on from
 * one thread.
 */
#include "quillmoor_lib/commands/command_table.hpp"

#include <fmt/format.h>

#include <atomic>
#include <future>

#include "quillmoor_lib/commands/blocking_pool.hpp"
#include "recorder_core/runtime/executor.hpp"

namespace quillmoor_lib::commands {

void CommandTable::add(std::string name, Command command) {
    commands_[std::move(name)] = std::move(command);
}

bool CommandTable::contains(std::string_view name) const {
    return commands_.contains(name);
}

bool CommandTable::dispatch(const state::AppHandle& app, std::string_view name,
                            recorder_core::base::strict_json::Value args,
                            std::function<void(CommandAnswer)> respond) const {
    auto found = commands_.find(name);
    if (found == commands_.end()) {
        return false;
    }
    const Command& command = found->second;
    // An inline body decodes its arguments and answers on the caller's thread before `dispatch`
    // returns.
    if (command.execution == Execution::inline_call) {
        respond(command.body(app, CommandArgs(name, std::move(args))));
        return true;
    }
    // The task holds its own copies of the handle, body and name and takes the arguments, so it
    // needs none of the caller's storage once `dispatch` returns.
    app.executor().spawn([app, body = command.body, name = std::string(name), args = std::move(args),
                          respond = std::move(respond)](std::stop_token) mutable {
        respond(body(app, CommandArgs(name, std::move(args))));
    });
    return true;
}

CommandAnswer CommandTable::call(const state::AppHandle& app, std::string_view name,
                                 std::string_view args) const {
    std::promise<CommandAnswer> answer;
    auto answered = answer.get_future();
    auto parsed = recorder_core::base::strict_json::parse(args);
    // Text that fails to parse becomes a default value, which `CommandArgs` keeps only if it is an
    // object. Capturing the promise by reference holds because `call` waits on its future before
    // returning.
    bool known = dispatch(app, name, parsed ? std::move(*parsed) : recorder_core::base::strict_json::Value{},
                          [&answer](CommandAnswer value) { answer.set_value(std::move(value)); });
    if (!known) {
        return std::unexpected(fmt::format("Command {} not found", name));
    }
    return answered.get();
}

std::uint64_t next_pool_task_number() {
    static std::atomic<std::uint64_t> last_task{0};
    // Numbers start at 1 and are shared by all pool jobs; the atomic increment keeps two threads
    // from getting the same number.
    return ++last_task;
}

CommandAnswer run_blocking(const state::AppHandle& app, std::function<CommandAnswer()> body) {
    auto answer = on_blocking_pool(app, std::move(body));
    // A pool failure's text becomes the command's error answer; otherwise the body's own answer,
    // success or error, passes through unchanged.
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    return std::move(*answer);
}

}  // namespace quillmoor_lib::commands
