#include "shell/setup.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "quillmoor_lib/processing/processing.hpp"
#include "quillmoor_lib/processing/retention.hpp"
#include "quillmoor_lib/recording/detection_loop.hpp"
#include "quillmoor_lib/recording/tray_actions.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/playback_leases.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "quillmoor_lib/update/update_check.hpp"
#include "quillmoor_lib/update/update_status.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/pipeline/startup_recovery.hpp"
#include "recorder_core/platform/file_io.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/runtime/detached_thread.hpp"
#include "recorder_core/runtime/executor.hpp"
#include "recorder_core/secrets/platform/linux/secret_service_store.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/transcribe/deepscript/deepscript_client.hpp"
#include "shell/app_folders.hpp"
#include "shell/commands/app_commands.hpp"
#include "shell/file_log.hpp"
#include "shell/process/process_end.hpp"
#include "shell/program_updates.hpp"
#include "shell/service_address.hpp"

namespace quillmoor_lib::shell {
namespace {

std::vector<recorder_core::store::CallId> log_leftover_jobs_error(
    const recorder_core::store::StoreError& error) {
    recorder_core::base::logging::get(state::log_targets::app)
        ->error("could not read leftover remote jobs: {}", error.display());
    return {};
}

// The tray's "Beenden": the process ends at once, without running static destructors while other threads
// still use what they would destroy, once the click's reply has left.
void end_program() {
    end_process(0);
}

}  // namespace

bool launched_by_autostart(std::span<const std::string> arguments) {
    return std::ranges::find(arguments, "--autostart") != arguments.end();
}

namespace {

// The program's folders, each made private.
struct Folders {
    std::filesystem::path data;
    std::filesystem::path config;
    std::filesystem::path cache;
};

// The log file first, so that what follows can be logged; then the folders. Without a data folder there is
// nothing to keep calls in; the others only lose what they would hold.
std::expected<Folders, std::string> open_folders() {
    auto log_folder = resolve_app_folder(AppFolder::Log);
    if (!log_folder) {
        return std::unexpected(log_folder.error());
    }
    // The program's folder around "logs" holds nothing else; it is the user's alone like the others, also
    // when an earlier build left it open.
    if (auto made = recorder_core::platform::make_private_folder(log_folder->parent_path()); !made) {
        return std::unexpected(fmt::format("could not create the log folder {}: {}",
                                           log_folder->parent_path().string(), made.error().display()));
    }
    if (auto log = start_file_log(FileLogConfig{*log_folder}); !log) {
        return std::unexpected(log.error());
    }

    auto data = resolve_app_folder(AppFolder::Data);
    auto config = data ? resolve_app_folder(AppFolder::Config) : data;
    auto cache = config ? resolve_app_folder(AppFolder::Cache) : config;
    if (!cache) {
        return std::unexpected(cache.error());
    }
    // Call audio, transcripts, settings (with the CRM user name) and playback copies are the user's alone.
    if (auto made = recorder_core::platform::make_private_folder(*data); !made) {
        return std::unexpected(
            fmt::format("could not create the data folder {}: {}", data->string(), made.error().display()));
    }
    for (const auto& folder : {*config, *cache}) {
        if (auto made = recorder_core::platform::make_private_folder(folder); !made) {
            recorder_core::base::logging::get(state::log_targets::app)
                ->warn("could not create the folder {}: {}", folder.string(), made.error().display());
        }
    }
    return Folders{*data, *config, *cache};
}

// The call store, with what an earlier run left unfinished put right.
std::expected<std::shared_ptr<state::AppState>, std::string> open_state(
    const Folders& folders, std::shared_ptr<state::WallClock> wall_clock) {
    auto store = recorder_core::store::open_store(folders.data / store_file_name);
    if (!store) {
        return std::unexpected(store.error().display());
    }
    auto recovered = recorder_core::pipeline::startup_recovery(*store);
    if (!recovered) {
        return std::unexpected(recovered.error().display());
    }
    recorder_core::base::logging::get(state::log_targets::app)
        ->info("startup recovery: {}", recovered->debug());

    // Before any thread can reach the credential store: its GLib types are set up here, on the UI thread,
    // never on a worker while this thread creates the windows.
    recorder_core::secrets::SecretServiceStore::make_types();
    state::AppState::Config state_config;
    state_config.settings_path = folders.config / "settings.json";
    state_config.recordings_dir = folders.data / "recordings";
    state_config.playback_dir = folders.cache / "playback";
    state_config.upload_dir = folders.cache / "upload";
    state_config.deepscript_base_url = service_address(
        deepscript_address_variable,
        std::string(recorder_core::transcribe::deepscript::DeepScriptClient::default_base_url));
    state_config.wall_clock = std::move(wall_clock);
    return std::make_shared<state::AppState>(std::move(*store),
                                             std::make_unique<recorder_core::secrets::SecretServiceStore>(),
                                             std::move(state_config));
}

}  // namespace

std::expected<void, std::string> setup_app(DesktopApp& desktop, std::span<const std::string> arguments) {
    auto folders = open_folders();
    if (!folders) {
        return std::unexpected(folders.error());
    }
    auto wall_clock = state::system_wall_clock();
    auto opened = open_state(*folders, wall_clock);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    const std::shared_ptr<state::AppState> state = std::move(*opened);
    // Read before anything can change them: the calls whose remote jobs an earlier run left at DeepScript.
    auto leftover = state->store().calls_with_remote_jobs();
    auto leftover_calls = leftover ? *leftover : log_leftover_jobs_error(leftover.error());
    const bool autostart = state->settings().snapshot().autostart;
    const bool version_changed = update::remember_app_version(folders->config / "last-version", app_version);

    state::AppHandle app(state::AppHandle::Parts{
        .state = state,
        .shell = desktop.seams(),
        .executor = &desktop.executor(),
        .clock = recorder_core::runtime::monotonic_clock(),
        .wall_clock = wall_clock,
    });
    processing::clean_leftover_uploads(app);
    state->playback().clear_cache();

    // From here on commands, the tray and the playback scheme see the state; the self-updater's state is
    // registered beside it, with the commands.
    desktop.register_app(app);
    auto updates = make_program_updates(*state, folders->data, arguments);
    add_app_commands(desktop.commands(), updates);

    if (auto made = desktop.windows().create_app_windows(); !made) {
        return std::unexpected(made.error());
    }
    // The credential clean-up starts once the windows exist: WebKit sets up its types while it creates
    // them, and a second thread setting up related types at that moment has hung the start for good.
    if (auto started = recorder_core::runtime::start_detached_thread(
            "keyring-cleanup",
            [] { recorder_core::secrets::SecretServiceStore().remove_unused_keyring_entry(); });
        !started) {
        // Nothing the user sees: the unused entry stays in the keyring until a later start removes it.
        recorder_core::base::logging::get(state::log_targets::app)
            ->error("could not start the credential clean-up: {}", started.error());
    }
    (void)state::apply_autostart(app, autostart);
    processing::spawn_remote_job_cleanup(app, std::move(leftover_calls));
    processing::start_retention(app);

    auto tray = Tray::build(TrayHandlers{
        .menu_item = [app](std::string_view id) { recording::on_tray_menu_event(app, id, end_program); },
        .activated = [app] { state::show_window(app, state::windows::main); },
    });
    if (!tray) {
        return std::unexpected(tray.error());
    }
    desktop.set_tray(std::move(*tray));
    recording::start_detection(app);
    if (!update::start_update_schedule(app, updates)) {
        return std::unexpected(std::string("could not start the update schedule"));
    }

    if (version_changed || !launched_by_autostart(arguments)) {
        state::show_window(app, state::windows::main);
    }
    return {};
}

}  // namespace quillmoor_lib::shell
