#include "quillmoor_lib/state/app_state.hpp"

#include <unistd.h>

#include "recorder_core/backend/backend_client.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/http/default_http_client.hpp"

namespace quillmoor_lib {

AppState::AppState(recorder_core::store::Store store,
                   std::unique_ptr<recorder_core::secrets::SecretStore> secrets, Config config)
    : recordings_dir_(std::move(config.recordings_dir)),
      upload_dir_(std::move(config.upload_dir)),
      backend_base_url_(recorder_core::backend::normalize_base_url(config.backend_base_url)),
      secrets_(std::move(secrets)),
      http_client_(config.http_client ? std::move(config.http_client)
                                      : recorder_core::http::build_http_clients()),
      deepscript_base_url_(std::move(config.deepscript_base_url)),
      store_(std::move(store)),
      wall_clock_(config.wall_clock ? std::move(config.wall_clock) : system_wall_clock()),
      audio_system_(config.audio_system ? std::move(config.audio_system)
                                        : recorder_audio::platform::default_audio_system()),
      settings_(std::move(config.settings_path),
                config.own_pid != 0 ? config.own_pid : static_cast<std::uint32_t>(::getpid())),
      playback_(std::move(config.playback_dir)) {}

AppResult<recorder_core::store::CallRecord> AppState::require_call(CallId id) {
    auto call = store_.call_by_id(id);
    if (!call) {
        return app_error(call.error().display());
    }
    if (!*call) {
        return app_error("Gespräch nicht gefunden");
    }
    return std::move(**call);
}

std::optional<std::string> AppState::read_secret(recorder_core::secrets::Service service) {
    auto secret = secrets_->read(service);
    if (!secret) {
        // Counts as no key, but unlike a missing key it is worth a look: the keyring may still be locked.
        recorder_core::base::logging::get("quillmoor_lib::state")
            ->warn("the credential store cannot be read for {}: {}",
                   recorder_core::secrets::service_name(service), secret.error().message);
        return std::nullopt;
    }
    return std::move(*secret);
}

bool AppState::is_busy() {
    return recording_.devices_claimed() || recording_.is_recording() || processing_.any();
}

bool AppState::has_call_work() {
    return processing_.any() || uploads_.any();
}

}  // namespace quillmoor_lib
