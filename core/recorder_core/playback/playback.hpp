#pragma once
// The playback file of a call: both tracks mixed into "{id}.wav" in the playback folder, built on demand and
// reused while it is newer than both tracks.
//
// Threading: prepare_playback_file blocks (it may mix a whole call); the caller holds its playback-lease lock
// so that one call's file is never built twice at once.
#include <expected>
#include <filesystem>
#include <string>

#include "recorder_core/base/io_error.hpp"
#include "recorder_core/store/call_record.hpp"

namespace recorder_core::playback {

std::filesystem::path playback_file_path(const std::filesystem::path& folder, store::CallId call_id);

// The playback duration in seconds, or the German text for the page.
std::expected<double, std::string> prepare_playback_file(const std::filesystem::path& folder,
                                                         const store::CallRecord& call);

// A missing file counts as removed; other failures are logged.
void remove_playback_file(const std::filesystem::path& folder, store::CallId call_id);

// Removes the folder with everything in it; a missing folder is success.
std::expected<void, base::IoError> remove_dir_ignoring_missing(const std::filesystem::path& folder);

// Whether either track of the call can be mixed.
bool call_audio_available(const store::CallRecord& call);

}  // namespace recorder_core::playback
