#include "quillmoor_lib/state/current_settings.hpp"

#include <fmt/format.h>

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/settings/settings_update.hpp"

namespace quillmoor_lib::state {
namespace {

std::string not_saved(const auto& error) {
    return fmt::format("Einstellungen konnten nicht gespeichert werden: {}", error.display());
}

}  // namespace

// The members are initialized in declaration order: `path_` and `own_pid_` come first, then the
// settings loaded from `path_`. The detector is then configured from those freshly loaded settings
// under their lock.
CurrentSettings::CurrentSettings(std::filesystem::path path, std::uint32_t own_pid)
    : path_(std::move(path)),
      own_pid_(own_pid),
      settings_(LockRank::settings, Settings::load(path_)),
      detector_(LockRank::detector, detector_config(*settings_.lock())) {}

recorder_core::detect::DetectorConfig CurrentSettings::detector_config(const Settings& settings) const {
    return {
        .allowlist = settings.allowlist,
        .start_after = recorder_core::detect::delay_from_seconds(settings.start_after_secs),
        .end_after = recorder_core::detect::delay_from_seconds(settings.end_after_secs),
        .own_pid = own_pid_,
    };
}

AppResult<void> CurrentSettings::save(Settings from_page) {
    auto current = settings_.lock();
    auto prepared = recorder_core::settings::prepare_settings_update(*current, std::move(from_page));
    if (!prepared) {
        return app_error(prepared.error());
    }
    // Everything that can fail comes before the file write; after it only non-throwing moves remain.
    auto config = detector_config(*prepared);
    if (auto saved = prepared->save(path_); !saved) {
        return app_error(not_saved(saved.error()));
    }
    // The detector is reconfigured while the settings lock is still held, so another save cannot
    // slip in between the detector update and the memory update.
    detector_.lock()->set_config(std::move(config));
    *current = std::move(*prepared);
    return {};
}

void CurrentSettings::remember_language(std::string_view language) {
    auto settings = settings_.lock();
    auto changed = *settings;
    changed.language = std::string(language);
    // The change is made on a copy, so the settings in memory change only through `write`, and
    // only after the file has been written.
    if (auto written = write(*settings, std::move(changed)); !written) {
        recorder_core::base::logging::get(log_targets::state)
            ->error("could not remember the call language: {}", written.error().text);
    }
}

AppResult<void> CurrentSettings::write(Settings& current, Settings changed) const {
    // An unchanged copy writes no file. For example, remembering the language that is already the
    // default does nothing.
    if (changed == current) {
        return {};
    }
    if (auto saved = changed.save(path_); !saved) {
        return app_error(not_saved(saved.error()));
    }
    current = std::move(changed);
    return {};
}

std::optional<recorder_core::detect::DetectionEvent> CurrentSettings::detection_tick(
    recorder_core::detect::Instant now, const std::vector<recorder_core::detect::AudioSession>& sessions) {
    // Each detection call takes only the detector's lock, never the settings lock.
    return detector_.lock()->update(now, sessions);
}

std::optional<recorder_core::detect::DetectionEvent> CurrentSettings::detection_hold() {
    return detector_.lock()->hold();
}

void CurrentSettings::suppress_detection() {
    detector_.lock()->suppress();
}

bool CurrentSettings::detector_is_idle() {
    return detector_.lock()->is_idle();
}

}  // namespace quillmoor_lib::state
