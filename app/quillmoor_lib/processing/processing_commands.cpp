// The commands that start transcriptions and discard calls. Their bodies block (store, credential store,
// files), so they run on the blocking pool; a transcription itself goes on as a task after the answer.
#include "quillmoor_lib/processing/processing_commands.hpp"

#include "quillmoor_lib/processing/deletion.hpp"
#include "quillmoor_lib/processing/processing.hpp"
#include "recorder_core/base/try.hpp"

namespace quillmoor_lib::processing {
namespace {

commands::CommandAnswer null_or_text(state::AppResult<void> done) {
    if (!done) {
        return std::unexpected(std::move(done.error().text));
    }
    return std::string("null");
}

commands::Command start_command(bool retry) {
    return {
        commands::Execution::asynchronous,
        [retry](const state::AppHandle& app, const commands::CommandArgs& args) -> commands::CommandAnswer {
            auto id = QM_TRY(args.signed_integer("id"));
            auto language = QM_TRY(args.text("language"));
            return commands::run_blocking(
                app, [&] { return null_or_text(start_processing(app, id, retry, language)); });
        }};
}

}  // namespace

void add_processing_commands(commands::CommandTable& table) {
    table.add("transcribe_call", start_command(false));
    table.add("retry_call", start_command(true));
    table.add("discard_call",
              {commands::Execution::asynchronous,
               [](const state::AppHandle& app, const commands::CommandArgs& args) -> commands::CommandAnswer {
                   auto id = QM_TRY(args.signed_integer("id"));
                   return commands::run_blocking(app,
                                                 [&] { return null_or_text(discard_call_command(app, id)); });
               }});
}

}  // namespace quillmoor_lib::processing
