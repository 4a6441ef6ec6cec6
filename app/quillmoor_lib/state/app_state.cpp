/*
 * Builds and serves the program's one shared state. The constructor takes each fixed part from the
 * Config, with a default in place of any part the Config leaves out, and then makes the owners.
 * The prompt queue and the call list are given references to the store that was made just before
 * them. The other members answer reads from these parts: the names of the track files, a call
 * lookup that turns store failures and absence into AppError text, a credential read that logs its
 * failures, and two busy tests that ask several owners in turn.
 */
#include "quillmoor_lib/state/app_state.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "quillmoor_lib/state/call_list.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/login_waiters.hpp"
#include "quillmoor_lib/state/playback_leases.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/upload_set.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_core/backend/backend_client.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/http/default_http_client.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/transcribe/deepscript/deepscript_client.hpp"

namespace quillmoor_lib::state {

// Members are initialized in declaration order, not in the order written here. So `store_` and
// `backend_base_url_` exist before `owners_` hands them to the prompt queue and the call list;
// moving those fields below `owners_` would pass references to unbuilt parts. An `own_pid` of 0
// becomes `getpid()`.
AppState::AppState(recorder_core::store::Store store,
                   std::unique_ptr<recorder_core::secrets::SecretStore> secrets, Config config)
    : recordings_dir_(std::move(config.recordings_dir)),
      upload_dir_(std::move(config.upload_dir)),
      backend_base_url_(recorder_core::backend::normalize_base_url(
          config.backend_base_url.value_or(std::string(recorder_core::backend::built_in_base_url)))),
      secrets_(std::move(secrets)),
      http_client_(config.http_client ? std::move(config.http_client)
                                      : recorder_core::http::build_http_clients()),
      deepscript_base_url_(config.deepscript_base_url.value_or(
          std::string(recorder_core::transcribe::deepscript::DeepScriptClient::default_base_url))),
      store_(std::make_unique<recorder_core::store::Store>(std::move(store))),
      wall_clock_(config.wall_clock ? std::move(config.wall_clock) : system_wall_clock()),
      audio_system_(config.audio_system ? std::move(config.audio_system)
                                        : recorder_audio::platform::default_audio_system()),
      owners_{
          .settings = std::make_unique<CurrentSettings>(
              std::move(config.settings_path),
              config.own_pid != 0 ? config.own_pid : static_cast<std::uint32_t>(::getpid())),
          .recording = std::make_unique<RecordingSlot>(),
          .processing = std::make_unique<ProcessingSet>(),
          .uploads = std::make_unique<UploadSet>(),
          .playback = std::make_unique<PlaybackLeases>(std::move(config.playback_dir)),
          .prompts = std::make_unique<PromptQueue>(*store_),
          .login_waiters = std::make_unique<LoginWaiters>(),
          .call_list = std::make_unique<CallList>(*store_, backend_base_url_),
      } {}

AppState::~AppState() = default;

const std::filesystem::path& AppState::settings_path() const {
    return owners_.settings->path();
}

// The names come from the id alone, so they can be computed before any file exists; for call 42
// they are "42-mic.wav" and "42-out.wav" in the recordings folder.
TrackPaths AppState::track_paths(CallId id) const {
    return {recordings_dir_ / fmt::format("{}-mic.wav", id), recordings_dir_ / fmt::format("{}-out.wav", id)};
}

const std::filesystem::path& AppState::playback_dir() const {
    return owners_.playback->dir();
}

// The store answers an expected optional. A failed query passes on the store error's text, an
// empty optional means no such row, and otherwise the record is moved out.
AppResult<recorder_core::store::CallRecord> AppState::require_call(CallId id) {
    auto call = store_->call_by_id(id);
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
        recorder_core::base::logging::get(log_targets::state)
            ->warn("the credential store cannot be read for {}: {}",
                   recorder_core::secrets::service_name(service), secret.error().message);
        // Callers cannot tell this apart from a missing key; only the log shows the difference.
        return std::nullopt;
    }
    return std::move(*secret);
}

// The checks run in this order and short-circuits: once a device claim is seen, the slot and the
// processing set are not read.
bool AppState::is_busy() {
    return recording().devices_claimed() || recording().is_recording() || processing().any();
}

// This leaves out recordings and device claims; it asks only about work on calls that already
// exist.
bool AppState::has_call_work() {
    return processing().any() || uploads().any();
}

}  // namespace quillmoor_lib::state
