#pragma once
// What the page can ask about versions and updates, and the version memo by which a start notices that the
// version changed since the previous start.
//
// Threading: `get_update` runs inline on the UI thread: it holds the pending update's lock only to copy
// the version and asks `AppState::is_busy` after releasing it. `remember_app_version` runs once at set-up.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillmoor_lib/state/app_handle.hpp"
#include "quillmoor_lib/update/updates.hpp"

namespace quillmoor_lib::update {

// The pending update as the page sees it; `can_install` is computed at each ask and stored nowhere.
struct UpdateInfo {
    std::string version;
    bool can_install = false;

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// {"version":V,"can_install":B}
std::string json_text(const UpdateInfo& info);

// `info` for `version` with `can_install` = not busy; call without any lock held.
UpdateInfo update_info(const state::AppHandle& app, std::string version);

// None before any check found an update.
std::optional<UpdateInfo> get_update(const state::AppHandle& app, Updates& updates);

// True when the version counts as changed since the last start: the memo file is missing, unreadable or
// holds another text (white space at its ends ignored); it then holds exactly `version` afterwards, or a
// Warn record says why it could not be written.
bool remember_app_version(const std::filesystem::path& memo, std::string_view version);

}  // namespace quillmoor_lib::update
