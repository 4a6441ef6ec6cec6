#pragma once
// The current settings and the call detector configured from them. The settings lock is held across a whole
// save, file write and detector reconfiguration included, so two writers of the settings file never overlap
// and memory is never newer than the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmoor_lib/state/app_error.hpp"
#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/detect/audio_session.hpp"
#include "recorder_core/detect/detector.hpp"
#include "recorder_core/settings/settings.hpp"

namespace quillmoor_lib::state {

class CurrentSettings {
  public:
    using Settings = recorder_core::settings::Settings;

    // Loads the settings (missing or bad file: the defaults) and builds the detector from them; `own_pid` is
    // the process the detector never counts as a call.
    CurrentSettings(std::filesystem::path path, std::uint32_t own_pid);

    const std::filesystem::path& path() const { return path_; }
    Settings snapshot() { return *settings_.lock(); }
    std::string default_language() { return settings_.lock()->language; }
    // Validates, writes the file, reconfigures the detector, then replaces the settings in memory. On any
    // failure nothing changes (file, memory, detector).
    AppResult<void> save(Settings from_page);
    // Makes `language` the default; a failed save is logged and changes nothing.
    void remember_language(std::string_view language);

    // For a change of a few fields under the lock: `write` writes the file, then memory; nothing changes on
    // failure.
    [[nodiscard]] Guarded<Settings>::Locked lock() { return settings_.lock(); }
    AppResult<void> write(Settings& current, Settings changed) const;

    // One detector step with the current microphone sessions.
    std::optional<recorder_core::detect::DetectionEvent> detection_tick(
        recorder_core::detect::Instant now, const std::vector<recorder_core::detect::AudioSession>& sessions);
    // The detector step while the microphone sessions cannot be listed (see `Detector::hold`).
    std::optional<recorder_core::detect::DetectionEvent> detection_hold();
    // Ignores the program that holds the microphone now until it has left it.
    void suppress_detection();
    // The detector follows no program and has nothing left to report.
    bool detector_is_idle();

  private:
    recorder_core::detect::DetectorConfig detector_config(const Settings& settings) const;

    const std::filesystem::path path_;
    const std::uint32_t own_pid_;
    Guarded<Settings> settings_;
    Guarded<recorder_core::detect::Detector> detector_;
};

}  // namespace quillmoor_lib::state
