#include "shell/instance/instance_watch.hpp"

#include <fmt/format.h>
#include <glib-unix.h>

#include <chrono>
#include <optional>
#include <string>

#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "recorder_core/base/logging.hpp"
#include "shell/app_folders.hpp"
#include "shell/instance/change_watch.hpp"

namespace quillmoor_lib::shell {
namespace {

// A tool that removes or moves things does so in a burst: "rm -r" of the data folder removes the lock file
// some moments before the folder. The instance looks once the burst has settled, and sees what the tool
// left, instead of making the lock file again inside a folder that is about to go.
constexpr guint settle_ms = 200;

std::shared_ptr<spdlog::logger> logger() {
    return recorder_core::base::logging::get(state::log_targets::app);
}

struct InstanceWatch {
    InstanceLock& lock;
    DesktopApp& desktop;
    std::optional<ChangeWatch> changes;
    guint pending_look = 0;
    bool folder_lost = false;
    std::string last_failure;  // logged once, not at every look
};

void tell_folder_lost(const InstanceWatch& watch) {
    if (!watch.desktop.app()) {
        return;
    }
    auto shown = watch.desktop.app()->notifier().notify(
        "Datenordner fehlt",
        fmt::format(
            "Der Datenordner {} wurde verschoben oder gelöscht. Bis er wieder dort liegt oder Quillmoor "
            "neu gestartet wird, kann kein Gespräch gespeichert werden.",
            watch.lock.data_folder().string()));
    if (!shown) {
        logger()->warn("could not show that the data folder is missing: {}", shown.error().display());
    }
}

void look(InstanceWatch& watch) {
    const InstanceLook found = watch.lock.look_after([] { return private_runtime_folder(); });
    if (found.folder_lost != watch.folder_lost) {
        watch.folder_lost = found.folder_lost;
        if (found.folder_lost) {
            logger()->error(
                "the data folder {} was moved or removed: no call can be stored until it is back or "
                "the program starts again",
                watch.lock.data_folder().string());
            tell_folder_lost(watch);
        } else {
            logger()->info("the data folder {} is back", watch.lock.data_folder().string());
        }
    }
    if (!found.failure.empty() && found.failure != watch.last_failure) {
        logger()->error("could not make the single-instance files again: {}", found.failure);
    }
    watch.last_failure = found.failure;
    // What was made again, and the folders that hold it now, are watched from here on.
    watch.changes->watch(watch.lock.watched_places());
}

gboolean on_settled(gpointer data) {
    auto* watch = static_cast<InstanceWatch*>(data);
    watch->pending_look = 0;
    look(*watch);
    return G_SOURCE_REMOVE;
}

gboolean on_change(int, GIOCondition, gpointer data) {
    auto* watch = static_cast<InstanceWatch*>(data);
    if (watch->changes->take_changes() && watch->pending_look == 0) {
        watch->pending_look = g_timeout_add(settle_ms, on_settled, watch);
    }
    return G_SOURCE_CONTINUE;
}

// A second start asked for the main window.
gboolean on_wake_request(int, GIOCondition, gpointer data) {
    auto* watch = static_cast<InstanceWatch*>(data);
    if (watch->lock.accept_wake_requests() > 0 && watch->desktop.app()) {
        state::show_window(*watch->desktop.app(), state::windows::main);
        if (watch->folder_lost) {
            tell_folder_lost(*watch);
        }
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_instance(InstanceLock& lock, DesktopApp& desktop) {
    static InstanceWatch watch{lock, desktop, std::nullopt, 0, false, {}};
    g_unix_fd_add(lock.listen_fd(), G_IO_IN, on_wake_request, &watch);
    auto changes = ChangeWatch::open();
    if (!changes) {
        // The program runs on; a removed socket or lock file is not made again until it starts anew.
        logger()->error("the single-instance files are not looked after: {}", changes.error());
        return;
    }
    watch.changes.emplace(std::move(*changes));
    g_unix_fd_add(watch.changes->fd(), G_IO_IN, on_change, &watch);
    // Also what changed while the program was setting itself up.
    look(watch);
}

}  // namespace quillmoor_lib::shell
