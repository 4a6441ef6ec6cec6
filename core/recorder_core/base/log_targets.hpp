#pragma once
// The core's log targets: the names its records carry in the log file, each written once here. A room logs
// under the target of the concern a record is about, which is not always the room's own name (a track that
// cannot be repaired is the pipeline's concern).
#include <string_view>

namespace recorder_core::base::log_targets {

inline constexpr std::string_view store = "recorder_core::store";
inline constexpr std::string_view secrets = "recorder_core::secrets";
inline constexpr std::string_view http = "recorder_core::http";
inline constexpr std::string_view deepscript = "recorder_core::transcribe::deepscript";
inline constexpr std::string_view audio_mix = "recorder_core::audio::mix";
inline constexpr std::string_view pipeline = "recorder_core::pipeline";
inline constexpr std::string_view playback = "recorder_core::playback";
// The FLAC encoder and the self-updater write no records today; the log file holds theirs back (the encoder's
// below Warn, all of the updater's), should they come to write some.
inline constexpr std::string_view flac_encoder = "recorder_core::audio::flac";
inline constexpr std::string_view self_updater = "recorder_core::update";

}  // namespace recorder_core::base::log_targets
