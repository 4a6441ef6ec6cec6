#pragma once
// The application's log targets: the names its records carry in the log file, each written once here. A room
// logs under the target of the concern a record is about, which is not always the room's own name.
#include <string_view>

namespace quillmoor_lib::state::log_targets {

inline constexpr std::string_view app = "quillmoor_lib";
inline constexpr std::string_view state = "quillmoor_lib::state";
inline constexpr std::string_view commands = "quillmoor_lib::commands";
inline constexpr std::string_view detection = "quillmoor_lib::detection";
inline constexpr std::string_view tray = "quillmoor_lib::tray";
inline constexpr std::string_view processing = "quillmoor_lib::processing";
inline constexpr std::string_view retention = "quillmoor_lib::retention";
inline constexpr std::string_view playback = "quillmoor_lib::playback";
inline constexpr std::string_view backend = "quillmoor_lib::backend";
inline constexpr std::string_view updater = "quillmoor_lib::updater";

}  // namespace quillmoor_lib::state::log_targets
