#pragma once
// Tells when entries of folders change, through the kernel's inotify: a program that waits for such a change
// sleeps until it comes, instead of looking again and again. Events say that something may have changed;
// what has is for the caller to look up (a burst of events can come for one change, and a watch of a folder
// that was removed and made again watches the old one until `watch` is called again).
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "recorder_core/platform/file_io.hpp"

namespace quillmoor_lib::shell {

// A folder and the names in it whose coming, going, renaming or writing matters; the folder's own removal or
// renaming always does.
struct WatchedPlace {
    std::filesystem::path folder;
    std::vector<std::string> names;
};

// Not thread-safe: one thread owns it.
class ChangeWatch {
  public:
    static std::expected<ChangeWatch, std::string> open();

    // Readable when events wait; non-blocking.
    int fd() const { return fd_.get(); }

    // Watches exactly `places` from now on, each as its path names it now. A folder that is not there is
    // left out (its parent's place names it, so its coming is seen). Answers whether a folder is watched that
    // was not before: what happened in it until now is not told.
    bool watch(std::span<const WatchedPlace> places);

    // Reads every waiting event without blocking: true when one concerns a watched name or folder.
    bool take_changes();

  private:
    explicit ChangeWatch(recorder_core::platform::FileDescriptor fd) : fd_(std::move(fd)) {}

    recorder_core::platform::FileDescriptor fd_;
    std::map<int, std::vector<std::string>> names_;  // by watch
};

}  // namespace quillmoor_lib::shell
