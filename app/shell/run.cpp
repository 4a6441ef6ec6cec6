#include "shell/run.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/platform/file_io.hpp"
#include "shell/app_folders.hpp"
#include "shell/desktop_app.hpp"
#include "shell/file_log.hpp"
#include "shell/instance/instance_watch.hpp"
#include "shell/instance/single_instance.hpp"
#include "shell/setup.hpp"

namespace quillmoor_lib::shell {
namespace {

int fail(std::string_view text) {
    fmt::print(stderr, "Quillmoor: {}\n", text);
    return 1;
}

// A start that found another instance it cannot reach leaves a trace in the log the user would look at,
// unless making the log's folder would make a part of the lost data folder's path.
void log_refused_start(const std::string& reason, const std::filesystem::path& data) {
    auto folder = resolve_app_folder(AppFolder::Log);
    if (folder && !makes_part_of(*folder, data) && start_file_log(FileLogConfig{*folder})) {
        recorder_core::base::logging::get(state::log_targets::app)->error("start refused: {}", reason);
    }
}

// A refused start takes back the folders it made for the data folder (its instance's folder was moved away or
// removed on the way), down to `first_made`, and the lock file, so that the path is free for the folder to
// come back. Anything more in them stays.
void take_back_data_folder(const std::filesystem::path& folder, const std::filesystem::path& first_made) {
    std::error_code ignored;
    std::filesystem::remove(folder / "instance.lock", ignored);
    for (auto made = folder; std::filesystem::remove(made, ignored) && made != first_made;) {
        made = made.parent_path();
    }
}

}  // namespace

int run(int argc, char** argv) {
    // Before anything else of the start: a second start must never touch the running instance's files. The
    // lock lives with the data it protects; the runtime folder only holds the socket.
    auto data = resolve_app_folder(AppFolder::Data);
    if (!data) {
        return fail(data.error());
    }
    auto runtime = private_runtime_folder();
    if (!runtime) {
        return fail(runtime.error());
    }
    const InstancePlaces places{*data, *runtime};
    // A data folder that is missing may be the lost folder of a running instance: then nothing is made. One
    // that is there is not made again, also if it goes away meanwhile (a tool may move it back and forth).
    const auto first_made = first_missing_folder(*data);
    if (!first_made.empty()) {
        if (auto refused = instance_without_folder(places)) {
            log_refused_start(*refused, *data);
            return fail(*refused);
        }
        if (auto made = recorder_core::platform::create_private_folders(*data); !made) {
            return fail(fmt::format("could not create the data folder {}: {}", data->string(),
                                    made.error().display()));
        }
    }
    auto instance = acquire_single_instance(places);
    if (!instance) {
        if (!first_made.empty()) {
            take_back_data_folder(*data, first_made);
        }
        log_refused_start(instance.error(), *data);
        return fail(instance.error());
    }
    if (std::holds_alternative<WokeRunningInstance>(*instance)) {
        return 0;
    }
    auto& lock = std::get<InstanceLock>(*instance);

    const std::vector<std::string> arguments(argv, argv + argc);
    auto page = embedded_page();
    if (!page.contains("/index.html")) {
        fmt::print(stderr, "Quillmoor: the embedded page has no index.html\n");
        return 101;
    }
    // WebKit's memory-pressure monitor reads /proc/meminfo in some 700 small reads every five seconds (about
    // 0.05 % of a core while the program idles) to purge caches that a page this small hardly fills. Set
    // before any thread and any web process exists, so that every process inherits it.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
    // The script engine's optimising tiers keep their compiled code and its data for as long as a page
    // lives: with them the pages' process held 1.5 to 2.5 MB more after 25 calls and grew a third more with
    // each call after that, for scripts that spend microseconds an event. Nor do they make the page quicker
    // (ui/bench/render_webkit.py, eight runs in turns on a loaded machine): after the host's answer the
    // first show of 10 000 calls took medians of 165 to 265 ms without them and 240 to 420 ms with them,
    // one row's update 40 to 90 ms without and 50 to 130 ms with. The first compiler tier stays.
    g_setenv("JSC_useDFGJIT", "false", FALSE);
    if (!gtk_init_check(&argc, &argv)) {
        return fail("no graphical session: the display cannot be opened");
    }
    // Lives to the end of the process, like the threads that use it; never torn down under them.
    static recorder_core::runtime::Executor executor;
    auto* desktop = new DesktopApp(std::move(page), executor);
    if (auto ready = setup_app(*desktop, arguments); !ready) {
        return fail(ready.error());
    }
    watch_instance(lock, *desktop);
    gtk_main();
    return 0;
}

}  // namespace quillmoor_lib::shell
