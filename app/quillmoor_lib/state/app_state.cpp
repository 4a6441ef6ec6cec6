#include "quillmoor_lib/state/app_state.hpp"

#include <unistd.h>

#include "recorder_core/backend/backend_client.hpp"
#include "recorder_core/http/default_http_client.hpp"

namespace quillmoor_lib {

using recorder_core::settings::Settings;

AppState::AppState(recorder_core::store::Store store,
                   std::unique_ptr<recorder_core::secrets::SecretStore> secrets, Config config)
    : settings_path_(std::move(config.settings_path)),
      recordings_dir_(std::move(config.recordings_dir)),
      playback_dir_(std::move(config.playback_dir)),
      upload_dir_(std::move(config.upload_dir)),
      backend_base_url_(recorder_core::backend::normalize_base_url(config.backend_base_url)),
      secrets_(std::move(secrets)),
      http_client_(config.http_client ? std::move(config.http_client)
                                      : recorder_core::http::build_http_clients()),
      deepscript_base_url_(std::move(config.deepscript_base_url)),
      store_(std::move(store)),
      wall_clock_(config.wall_clock ? std::move(config.wall_clock) : system_wall_clock()),
      own_pid_(config.own_pid != 0 ? config.own_pid : static_cast<std::uint32_t>(::getpid())),
      audio_system_(config.audio_system ? std::move(config.audio_system)
                                        : recorder_audio::platform::default_audio_system()),
      settings_(LockRank::settings, Settings::load(settings_path_)),
      detector_(LockRank::detector, detector_config(*settings_.lock())) {}

recorder_core::detect::DetectorConfig AppState::detector_config(const Settings& settings) const {
    return {
        .allowlist = settings.allowlist,
        .start_after = recorder_core::detect::delay_from_seconds(settings.start_after_secs),
        .end_after = recorder_core::detect::delay_from_seconds(settings.end_after_secs),
        .own_pid = own_pid_,
    };
}

}  // namespace quillmoor_lib
