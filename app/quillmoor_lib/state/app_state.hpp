#pragma once
// `AppState`: the one shared state of the running program. It owns the call store, the credential store, the
// shared HTTP client and the folders, and gathers the owners of the shared mutable state, each behind a lock
// of its own (ranked_lock.hpp gives the order in which they nest): the current settings with the call
// detector, the recording slot with the devices claim, the processing set, the upload sets, the playback
// leases, the prompt queue, the CRM key's lock, the callers waiting for the CRM login and the kept call
// list. What the program
// does with them lives in the room of each concern, as functions over the state.
//
// Threading contract: every member may be called from any thread. Store operations and the credential store
// block; the operations that use them run on the blocking pool unless their command runs inline. No
// operation calls a shell seam while it holds a lock of the state.
//
// Invariants: the paths, `backend_base_url`, the credential store and the HTTP client never change after
// construction. The sets, the queue, the leases and the recording slot live in memory only.
//
// The header names the owners without defining them: a file includes the owners it uses, so a change to one
// owner rebuilds only its users.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quillmoor_lib/state/app_error.hpp"
#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/store/call_record.hpp"

namespace recorder_core::store {
class Store;
}
namespace recorder_core::secrets {
class SecretStore;
enum class Service;
}  // namespace recorder_core::secrets
namespace recorder_core::http {
class HttpClient;
}
namespace recorder_audio::platform {
class AudioSystem;
}

namespace quillmoor_lib::state {

using recorder_core::store::CallId;

class WallClock;
class CurrentSettings;
class RecordingSlot;
class ProcessingSet;
class UploadSet;
class PlaybackLeases;
class PromptQueue;
class LoginWaiters;
class CallList;

// The two track files of a call.
struct TrackPaths {
    std::filesystem::path mic;
    std::filesystem::path out;
};

class AppState {
  public:
    struct Config {
        std::filesystem::path settings_path;   // "settings.json" in the configuration folder
        std::filesystem::path recordings_dir;  // "recordings" in the data folder
        std::filesystem::path playback_dir;    // "playback" in the cache folder
        std::filesystem::path upload_dir{};    // "upload" in the cache folder
        // The CRM server; kept without trailing "/". None: the built-in address.
        std::optional<std::string> backend_base_url{};
        // None: the program's client (`build_http_clients`).
        std::shared_ptr<recorder_core::http::HttpClient> http_client;
        // The DeepScript API, without trailing "/". None: the built-in address.
        std::optional<std::string> deepscript_base_url{};
        // None: the system clock.
        std::shared_ptr<WallClock> wall_clock;
        // 0: this process.
        std::uint32_t own_pid = 0;
        // None: the platform's audio system (`default_audio_system`).
        std::shared_ptr<recorder_audio::platform::AudioSystem> audio_system;
    };

    // Loads the settings (missing or bad file: the defaults), builds the detector from them, and starts with
    // every set, the queue, the leases and the recording slot empty. Cannot fail.
    AppState(recorder_core::store::Store store, std::unique_ptr<recorder_core::secrets::SecretStore> secrets,
             Config config);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState();

    // --- fixed parts ---------------------------------------------------------------------------------
    recorder_core::store::Store& store() { return *store_; }
    recorder_core::secrets::SecretStore& secrets() { return *secrets_; }
    const std::shared_ptr<recorder_core::http::HttpClient>& http_client() const { return http_client_; }
    const std::filesystem::path& settings_path() const;
    const std::filesystem::path& recordings_dir() const { return recordings_dir_; }
    // Where a recording puts the call's tracks: "{id}-mic.wav" and "{id}-out.wav" in the recordings folder.
    TrackPaths track_paths(CallId id) const;
    const std::filesystem::path& playback_dir() const;
    const std::filesystem::path& upload_dir() const { return upload_dir_; }
    const std::string& deepscript_base_url() const { return deepscript_base_url_; }
    const std::string& backend_base_url() const { return backend_base_url_; }
    const WallClock& wall_clock() const { return *wall_clock_; }
    recorder_audio::platform::AudioSystem& audio_system() const { return *audio_system_; }
    // For parts that keep the audio system, such as the capture sources of a recording.
    const std::shared_ptr<recorder_audio::platform::AudioSystem>& shared_audio_system() const {
        return audio_system_;
    }

    // --- owners of the shared mutable state ------------------------------------------------------------
    CurrentSettings& settings() { return *owners_.settings; }
    RecordingSlot& recording() { return *owners_.recording; }
    ProcessingSet& processing() { return *owners_.processing; }
    UploadSet& uploads() { return *owners_.uploads; }
    PlaybackLeases& playback() { return *owners_.playback; }
    PromptQueue& prompts() { return *owners_.prompts; }
    // The callers waiting for the CRM login, and its window.
    LoginWaiters& login_waiters() { return *owners_.login_waiters; }
    // Every read, check, store and removal of the CRM key runs under this lock.
    RankedMutex& backend_key_lock() { return backend_key_lock_; }
    // The call list the page reads, kept between reads.
    CallList& call_list() { return *owners_.call_list; }

    // --- shared reads ------------------------------------------------------------------------------------
    // The call, "Gespräch nicht gefunden", or the store error's own text.
    AppResult<recorder_core::store::CallRecord> require_call(CallId id);
    // The stored secret; a store that cannot be read counts as none and is logged at Warn.
    std::optional<std::string> read_secret(recorder_core::secrets::Service service);
    // A device claim, a running recording or a call in processing (read one after another, not a snapshot).
    bool is_busy();
    // A call in processing or a transcript upload under way (read one after another): work that a restart
    // of the program would cut off.
    bool has_call_work();

  private:
    // Each owner is made once, by the constructor, and lives as long as the state.
    struct Owners {
        std::unique_ptr<CurrentSettings> settings;
        std::unique_ptr<RecordingSlot> recording;
        std::unique_ptr<ProcessingSet> processing;
        std::unique_ptr<UploadSet> uploads;
        std::unique_ptr<PlaybackLeases> playback;
        std::unique_ptr<PromptQueue> prompts;
        std::unique_ptr<LoginWaiters> login_waiters;
        std::unique_ptr<CallList> call_list;
    };

    // Fields, in the order of the state's description.
    const std::filesystem::path recordings_dir_;
    const std::filesystem::path upload_dir_;
    const std::string backend_base_url_;
    const std::unique_ptr<recorder_core::secrets::SecretStore> secrets_;
    const std::shared_ptr<recorder_core::http::HttpClient> http_client_;
    const std::string deepscript_base_url_;
    const std::unique_ptr<recorder_core::store::Store> store_;
    const std::shared_ptr<WallClock> wall_clock_;
    const std::shared_ptr<recorder_audio::platform::AudioSystem> audio_system_;

    Owners owners_;
    RankedMutex backend_key_lock_{LockRank::backend_key};
};

}  // namespace quillmoor_lib::state
