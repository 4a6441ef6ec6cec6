#include "shell/instance/change_watch.hpp"

#include <fmt/format.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quillmoor_lib::shell {
namespace {

// An entry made, removed, renamed or written and closed; the folder itself removed or renamed.
constexpr std::uint32_t folder_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

std::expected<ChangeWatch, std::string> ChangeWatch::open() {
    recorder_core::platform::FileDescriptor fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (fd.get() < 0) {
        return std::unexpected(fmt::format("could not watch for changes: {}", std::strerror(errno)));
    }
    return ChangeWatch(std::move(fd));
}

bool ChangeWatch::watch(std::span<const WatchedPlace> places) {
    // The new watches first, then the old ones that are left over: a folder watched before and after is
    // watched throughout (the system answers the watch it has for it), so no change between the two is lost.
    std::map<int, std::vector<std::string>> watched;
    for (const auto& place : places) {
        const int watch = inotify_add_watch(fd_.get(), place.folder.c_str(), folder_events);
        if (watch >= 0) {
            auto& names = watched[watch];
            names.insert(names.end(), place.names.begin(), place.names.end());
        }
    }
    for (const auto& [watch, names] : names_) {
        if (!watched.contains(watch)) {
            inotify_rm_watch(fd_.get(), watch);
        }
    }
    const bool new_folder =
        std::ranges::any_of(watched, [&](const auto& entry) { return !names_.contains(entry.first); });
    names_ = std::move(watched);
    return new_folder;
}

bool ChangeWatch::take_changes() {
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    while (true) {
        const ssize_t length = read(fd_.get(), buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            return changed;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // The end of a watch that `watch` removed, or that follows the folder's own removal (reported
            // before it).
            if ((event->mask & IN_IGNORED) != 0) {
                continue;
            }
            const auto watched = names_.find(event->wd);
            if ((event->mask & IN_Q_OVERFLOW) != 0 || (watched != names_.end() && event->len == 0)) {
                changed = true;
            } else if (watched != names_.end()) {
                changed = changed || std::ranges::find(watched->second, std::string(event->name)) !=
                                         watched->second.end();
            }
        }
    }
}

}  // namespace quillmoor_lib::shell
