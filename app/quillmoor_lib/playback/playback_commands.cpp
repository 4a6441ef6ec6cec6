// The page's two playback commands; both run their body on the blocking pool, since preparing may mix a
// whole call and releasing removes a file.
#include "quillmoor_lib/playback/playback_commands.hpp"

#include "quillmoor_lib/playback/playback_preparation.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/playback_leases.hpp"
#include "recorder_core/base/try.hpp"

namespace quillmoor_lib::playback {

void add_playback_commands(commands::CommandTable& table) {
    table.add("prepare_playback",
              {commands::Execution::asynchronous,
               [](const state::AppHandle& app, const commands::CommandArgs& args) -> commands::CommandAnswer {
                   // Decoded before run_blocking, so a bad id answers without using the blocking
                   // pool.
                   const auto id = QM_TRY(args.signed_integer("id"));
                   return commands::run_blocking(app, [&]() -> commands::CommandAnswer {
                       // Preparation may build the call's whole playback file.
                       auto lease = prepare_playback(app.state(), id);
                       if (!lease) {
                           return std::unexpected(lease.error().text);
                       }
                       // Answers {"duration_secs","lease"} as written by the lease's own
                       // json_text.
                       return json_text(*lease);
                   });
               }});
    table.add("release_playback",
              {commands::Execution::asynchronous,
               [](const state::AppHandle& app, const commands::CommandArgs& args) -> commands::CommandAnswer {
                   const auto id = QM_TRY(args.signed_integer("id"));
                   // The lease is decoded as unsigned, matching the 64-bit unsigned lease numbers
                   // handed out.
                   const auto lease = QM_TRY(args.unsigned_integer("lease"));
                   return commands::run_blocking(app, [&]() -> commands::CommandAnswer {
                       app.state().playback().release(id, lease);
                       // The answer is null whatever `release` did with the id and lease.
                       return std::string("null");
                   });
               }});
}

}  // namespace quillmoor_lib::playback
