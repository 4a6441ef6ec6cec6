#include "shell/instance/instance_watch.hpp"

#include <fmt/format.h>
#include <glib-unix.h>

#include <optional>
#include <string>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/store/store.hpp"
#include "shell/app_folders.hpp"
#include "shell/instance/change_watch.hpp"

namespace quillmoor_lib::shell {
namespace {

// A tool that removes or moves things does so in a burst: "rm -r" of the data folder removes the lock file
// some moments before the folder, and a sync tool may move a folder back and forth many times a second. The
// instance looks once the changes have settled for this long, and sees what the tool left, instead of making
// the lock file again inside a folder that is about to go, or taking each move for a loss of its own.
constexpr guint settle_ms = 200;
// How often the instance tries again to watch its files while the system gives it no watch (its inotify
// instances are used up); each start that wakes it tries too.
constexpr guint watch_retry_seconds = 60;

std::shared_ptr<spdlog::logger> logger() {
    return recorder_core::base::logging::get(state::log_targets::app);
}

struct InstanceWatch {
    InstanceLock& lock;
    DesktopApp& desktop;
    std::filesystem::path home;
    std::optional<ChangeWatch> changes;
    guint pending_look = 0;
    guint watch_retry = 0;
    bool folder_lost = false;
    bool told_other_store = false;  // during this loss
    std::string last_failure;       // logged once, not at every look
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

gboolean on_settled(gpointer data);

void tell_other_store(const InstanceWatch& watch) {
    const auto folder = watch.lock.data_folder().string();
    logger()->error(
        "the data folder {} holds another call store than the one the program opened: the program writes "
        "nothing into it and still takes its folder for lost",
        folder);
    auto shown = watch.desktop.app()->notifier().notify(
        "Anderer Datenordner",
        fmt::format(
            "Im Datenordner {} liegt jetzt ein anderer Gesprächsspeicher als der, den Quillmoor geöffnet "
            "hat. Quillmoor speichert nichts darin, bis es neu gestartet wird.",
            folder));
    if (!shown) {
        logger()->warn("could not show that the data folder holds another store: {}",
                       shown.error().display());
    }
}

// A folder at the data folder's path while the instance's own is lost may be that folder back from another
// file system: a new folder with copies of its files, which no identity of a file tells apart from any other.
// What tells is the store in it: when it holds exactly the store the program opened, the program takes the
// folder back (its store first, then its locks). A store still being copied is looked at again once its
// writing ends. Answers whether it did.
bool take_back_folder(InstanceWatch& watch) {
    std::error_code looked;
    if (!watch.desktop.app() || !std::filesystem::is_directory(watch.lock.data_folder(), looked)) {
        return false;
    }
    const auto found = watch.desktop.app()->state().store().take_back_moved_file();
    if (!found) {
        logger()->error("could not tell whether the data folder {} holds the program's call store: {}",
                        watch.lock.data_folder().string(), found.error().display());
        return false;
    }
    using FileAtPath = recorder_core::store::Store::FileAtPath;
    if (*found == FileAtPath::other && !watch.told_other_store) {
        watch.told_other_store = true;
        tell_other_store(watch);
    }
    if (*found != FileAtPath::opened && *found != FileAtPath::taken_back) {
        return false;
    }
    // A start that looks for the instance may hold the folder's locks for a moment: it lets go of them and
    // waits for the instance to take them, so the instance looks again soon.
    if (auto taken = watch.lock.take_back_folder(); !taken) {
        logger()->info("the data folder {} is not taken back yet: {}", watch.lock.data_folder().string(),
                       taken.error());
        if (watch.pending_look == 0) {
            watch.pending_look = g_timeout_add(settle_ms, on_settled, &watch);
        }
        return false;
    }
    return true;
}

void look(InstanceWatch& watch) {
    InstanceLook found = watch.lock.look_after([] { return private_runtime_folder(); });
    if (found.folder_lost && take_back_folder(watch)) {
        found = watch.lock.look_after([] { return private_runtime_folder(); });
    }
    // Once per loss: the user is told when it is noticed, not again at each look or start while it lasts.
    if (found.folder_lost != watch.folder_lost) {
        watch.folder_lost = found.folder_lost;
        if (found.folder_lost) {
            logger()->error(
                "the data folder {} was moved or removed: no call can be stored until it is back or "
                "the program starts again",
                watch.lock.data_folder().string());
            tell_folder_lost(watch);
        } else {
            watch.told_other_store = false;
            logger()->info("the data folder {} is back", watch.lock.data_folder().string());
        }
    }
    if (!found.failure.empty() && found.failure != watch.last_failure) {
        logger()->error("could not make the single-instance files again: {}", found.failure);
    }
    watch.last_failure = found.failure;
    // What was made again, and the folders that hold it now, are watched from here on.
    if (watch.changes) {
        auto places = watch.lock.watched_places(watch.home);
        // While the folder is lost, also its store: a folder copied back from another file system gets it
        // some moments after the folder itself, and the copy's end calls for a look.
        for (auto& place : places) {
            if (watch.folder_lost && place.folder == watch.lock.data_folder()) {
                place.names.emplace_back(store_file_name);
            }
        }
        // A folder watched from here on was not while this look made what is in it: what was removed there
        // in between is seen by one more look.
        if (watch.changes->watch(places) && watch.pending_look == 0) {
            watch.pending_look = g_timeout_add(settle_ms, on_settled, &watch);
        }
    }
}

gboolean on_settled(gpointer data) {
    auto* watch = static_cast<InstanceWatch*>(data);
    watch->pending_look = 0;
    look(*watch);
    return G_SOURCE_REMOVE;
}

gboolean on_change(int, GIOCondition, gpointer data) {
    auto* watch = static_cast<InstanceWatch*>(data);
    if (watch->changes->take_changes()) {
        if (watch->pending_look != 0) {
            g_source_remove(watch->pending_look);
        }
        watch->pending_look = g_timeout_add(settle_ms, on_settled, watch);
    }
    return G_SOURCE_CONTINUE;
}

// Opens the watch of the instance's files when there is none yet: true once there is one.
bool start_watching(InstanceWatch& watch) {
    if (watch.changes) {
        return true;
    }
    auto changes = ChangeWatch::open();
    if (!changes) {
        // Logged once: a watch tried again in vain says nothing new.
        if (watch.watch_retry == 0) {
            logger()->error(
                "the single-instance files are not looked after until the system allows a "
                "watch again: {}",
                changes.error());
        }
        return false;
    }
    watch.changes.emplace(std::move(*changes));
    g_unix_fd_add(watch.changes->fd(), G_IO_IN, on_change, &watch);
    if (watch.watch_retry != 0) {
        logger()->info("the single-instance files are looked after again");
    }
    // Also what changed while there was no watch (or while the program was setting itself up).
    look(watch);
    return true;
}

gboolean on_watch_retry(gpointer data) {
    auto* watch = static_cast<InstanceWatch*>(data);
    if (!start_watching(*watch)) {
        return G_SOURCE_CONTINUE;
    }
    watch->watch_retry = 0;
    return G_SOURCE_REMOVE;
}

// A second start asked for the main window.
gboolean on_wake_request(int, GIOCondition, gpointer data) {
    auto* watch = static_cast<InstanceWatch*>(data);
    if (watch->lock.accept_wake_requests() > 0 && watch->desktop.app()) {
        state::show_window(*watch->desktop.app(), state::windows::main);
        // A start that finds the data folder free while the instance still takes its folder for lost may have
        // met the folder back before the instance did: it waits while the instance looks, at once.
        if (watch->folder_lost) {
            if (watch->pending_look != 0) {
                g_source_remove(watch->pending_look);
                watch->pending_look = 0;
            }
            look(*watch);
        }
        if (watch->changes) {
            return G_SOURCE_CONTINUE;
        }
        if (start_watching(*watch)) {
            g_source_remove(watch->watch_retry);
            watch->watch_retry = 0;
        } else {
            // Without a watch the instance learns only here that the start may have found its files changed.
            look(*watch);
        }
    }
    return G_SOURCE_CONTINUE;
}

// Where the watch of the data folder's path ends: $HOME, or the root without one.
std::filesystem::path home_folder() {
    const char* home = process_environment("HOME");
    if (home == nullptr || *home != '/') {
        return "/";
    }
    auto folder = std::filesystem::path(home).lexically_normal();
    return folder.has_filename() || !folder.has_relative_path() ? folder : folder.parent_path();
}

}  // namespace

void watch_instance(InstanceLock& lock, DesktopApp& desktop) {
    static InstanceWatch watch{lock, desktop, home_folder(), std::nullopt, 0, 0, false, false, {}};
    g_unix_fd_add(lock.listen_fd(), G_IO_IN, on_wake_request, &watch);
    if (!start_watching(watch)) {
        // The program runs on and tries again, slowly, and at each start that wakes it.
        look(watch);
        watch.watch_retry = g_timeout_add_seconds(watch_retry_seconds, on_watch_retry, &watch);
    }
}

}  // namespace quillmoor_lib::shell
