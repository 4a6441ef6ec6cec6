#pragma once
// Installing the pending update: refused while another installation runs, while no update is pending and
// while the program is busy (a recording starting or running, a device test, a transcription or a
// transcript upload); otherwise the package is downloaded with "update-progress" events, installed, and
// the program restarts into the new version.
//
// From the second busy test on, the installation holds the audio devices (as a recording start does), so
// no detected call can start a recording that the restart would cut off; every failure releases them.
//
// Threading: blocks for the download and the installation; runs on the blocking pool. Call without locks.
#include <expected>
#include <string>

#include "quillmoor_lib/state/app_handle.hpp"
#include "quillmoor_lib/update/updates.hpp"

namespace quillmoor_lib::update {

// The German text of a refusal or failure. In the program a success does not return: the process is
// replaced by the new version.
std::expected<void, std::string> install_update(const state::AppHandle& app, Updates& updates);

}  // namespace quillmoor_lib::update
