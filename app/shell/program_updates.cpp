/*
 * Builds the program's update service: a self-updater that installs under the data folder's
 * "program" folder, and a restart that flushes pending output before relaunching with this start's
 * arguments.
 */
#include "shell/program_updates.hpp"

#include <vector>

#include "quillmoor_lib/update/restart.hpp"
#include "recorder_core/update/self_updater.hpp"
#include "shell/desktop_app.hpp"
#include "shell/process/process_end.hpp"

namespace quillmoor_lib::shell {

std::shared_ptr<update::Updates> make_program_updates(state::AppState& state,
                                                      const std::filesystem::path& data_folder,
                                                      std::span<const std::string> arguments) {
    auto updater = std::make_shared<recorder_core::update::SelfUpdater>(
        recorder_core::update::SelfUpdaterConfig{
            .running_version = std::string(app_version),
            .install_root = data_folder / "program",
            .running_executable = recorder_core::update::running_executable(),
        },
        state.http_client());
    // Drops the first argument and passes on the rest; an empty list stays empty instead of
    // starting past its end.
    std::vector<std::string> restart_arguments(arguments.begin() + (arguments.empty() ? 0 : 1),
                                               arguments.end());
    return std::make_shared<update::Updates>(update::Updates::Parts{
        .updater = updater,
        .app_version = std::string(app_version),
        .restart =
            [updater, restart_arguments] {
                // Flushed first, as every path that ends or replaces the process must be.
                flush_before_process_end();
                return update::restart_into(updater->program_to_restart(), restart_arguments);
            },
    });
}

}  // namespace quillmoor_lib::shell
