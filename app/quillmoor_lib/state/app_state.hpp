#pragma once
// `AppState`: the one shared state of the running program. It owns the call store, the current settings,
// the credential store and the shared HTTP client, and holds every piece of shared mutable state, each
// behind a lock of its own (ranked_lock.hpp gives the order in which they nest).
//
// Its operations are spread over one file per concern (app_state_claims.cpp, app_state_prompt.cpp,
// app_state_settings.cpp, app_state_backend_key.cpp, app_state_calls.cpp, ...); operations that show windows
// or emit events take the application handle and live beside them as free functions.
//
// Threading contract: every member may be called from any thread. Store operations and the credential store
// block; the operations that use them run on the blocking pool unless their command runs inline. No
// operation calls a shell seam while it holds a lock of its own.
//
// Invariants:
// - The processing, uploading and uploaded-but-unrecorded sets hold each call id at most once. An id in the
//   processing set: exactly one task owns that call's transcription or remote-job clean-up; an id in the
//   uploading set: exactly one upload owns the call. Ids leave the first two only through their guards.
// - `devices_busy_` is true from the moment a recording start or device test claims the devices until that
//   start or test returns (its `DevicesClaim` is destroyed); an update installation holds it from its second
//   busy test until the restart or its failure.
// - The uploaded-but-unrecorded set only grows while the program runs.
// - The paths, `backend_base_url_`, the credential store and the HTTP client never change after construction.
//   The sets, the queue, the leases and the recording slot live in memory only.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quillmoor_lib/processing/retention_rule.hpp"
#include "quillmoor_lib/state/active_recording.hpp"
#include "quillmoor_lib/state/app_error.hpp"
#include "quillmoor_lib/state/claims.hpp"
#include "quillmoor_lib/state/delete_outcome.hpp"
#include "quillmoor_lib/state/payloads.hpp"
#include "quillmoor_lib/state/ranked_lock.hpp"
#include "quillmoor_lib/state/stopped_recording.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_core/backend/backend_client.hpp"
#include "recorder_core/backend/backend_records.hpp"
#include "recorder_core/detect/audio_session.hpp"
#include "recorder_core/detect/detector.hpp"
#include "recorder_core/http/http_client.hpp"
#include "recorder_core/read_models/call_read_models.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "recorder_core/settings/settings.hpp"
#include "recorder_core/store/call_record.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/transcribe/deepscript/deepscript_client.hpp"

namespace quillmoor_lib {

using recorder_core::store::CallId;

// The playback leases: the lease of each call whose playback file is handed out, and the last number given.
struct PlaybackLeases {
    std::unordered_map<CallId, std::uint64_t> by_call;
    std::uint64_t last_lease = 0;
};

// The stored CRM key with its expiry, as `current_backend_key` answers it.
struct StoredBackendKey {
    std::string key;  // a secret: never logged or shown
    std::optional<recorder_core::date_time::DateTime> expires_at;

    friend bool operator==(const StoredBackendKey&, const StoredBackendKey&) = default;
};

// Where `dequeue_prompt` found an id.
struct Dequeued {
    bool removed = false;
    std::size_t position = 0;  // 0 = front; meaningful only when removed
};

class AppState {
  public:
    struct Config {
        std::filesystem::path settings_path;   // "settings.json" in the configuration folder
        std::filesystem::path recordings_dir;  // "recordings" in the data folder
        std::filesystem::path playback_dir;    // "playback" in the cache folder
        std::filesystem::path upload_dir{};    // "upload" in the cache folder
        // The CRM server; kept without trailing "/".
        std::string backend_base_url = std::string(recorder_core::backend::built_in_base_url);
        // None: the program's client (`build_http_clients`).
        std::shared_ptr<recorder_core::http::HttpClient> http_client;
        // The DeepScript API, without trailing "/".
        std::string deepscript_base_url =
            std::string(recorder_core::transcribe::deepscript::DeepScriptClient::default_base_url);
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

    // --- fixed parts ---------------------------------------------------------------------------------
    recorder_core::store::Store& store() { return store_; }
    recorder_core::secrets::SecretStore& secrets() { return *secrets_; }
    const std::shared_ptr<recorder_core::http::HttpClient>& http_client() const { return http_client_; }
    const std::filesystem::path& settings_path() const { return settings_path_; }
    const std::filesystem::path& recordings_dir() const { return recordings_dir_; }
    const std::filesystem::path& playback_dir() const { return playback_dir_; }
    const std::filesystem::path& upload_dir() const { return upload_dir_; }
    const std::string& deepscript_base_url() const { return deepscript_base_url_; }
    const std::string& backend_base_url() const { return backend_base_url_; }
    const WallClock& wall_clock() const { return *wall_clock_; }
    recorder_audio::platform::AudioSystem& audio_system() const { return *audio_system_; }

    // --- claims (app_state_claims.cpp) ------------------------------------------------------------------
    // The call, "Gespräch nicht gefunden", or the store error's own text.
    AppResult<recorder_core::store::CallRecord> require_call(CallId id);
    // "Die Audiogeräte werden gerade getestet oder gestartet" while another claim holds them; `refusal` while
    // a recording runs.
    AppResult<DevicesClaim> claim_audio_devices(std::string_view refusal);
    // True when the id was not in the processing set and has been put in.
    bool try_begin_processing(CallId id);
    // Removes the id; an absent id changes nothing. Called by `ProcessingGuard`.
    void end_processing(CallId id);
    // A device claim, a running recording or a call in processing (read one after another, not a snapshot).
    bool is_busy();
    // A call in processing or a transcript upload under way (read one after another): work that a restart
    // of the program would cut off.
    bool has_call_work();
    // "Wird bereits hochgeladen", "Bereits hochgeladen", "Gespräch nicht gefunden" or the store error's text.
    AppResult<UploadGuard> begin_upload(CallId id);
    // Stores the CRM transcript id, this server and now; "Upload konnte nicht vermerkt werden: {}".
    AppResult<void> mark_uploaded(CallId id, std::string_view crm_transcript_id);
    void remember_unsaved_upload(CallId id);
    bool is_uploading(CallId id);

    // --- recording slot (app_state_recording_slot.cpp) ----------------------------------------------------
    // Puts a started recording into the empty slot. The caller holds the `DevicesClaim` of that start, which
    // keeps the slot empty until it returns; a filled slot here is a programming fault and aborts.
    void put_recording(ActiveRecording recording);
    // Empties the slot; the caller owns the recording and must end its tracks.
    std::optional<ActiveRecording> take_recording();
    RecordingState recording_state();

    // --- call detector (app_state_detection.cpp) -----------------------------------------------------------
    // One detector step with the current microphone sessions.
    std::optional<recorder_core::detect::DetectionEvent> detection_tick(
        recorder_core::detect::Instant now, const std::vector<recorder_core::AudioSession>& sessions);
    // Ignores the program that holds the microphone now until it has left it.
    void suppress_detection();
    // The detector follows no program and has nothing left to report.
    bool detector_is_idle();

    // --- recording (recording.cpp) -------------------------------------------------------------------------
    // The refusal of a start or test while another start or test holds the devices.
    static constexpr std::string_view devices_busy_refusal =
        "Die Audiogeräte werden gerade getestet oder gestartet";
    // The common start: claims the devices, creates the call row and the recordings folder, starts both
    // tracks and fills the slot; takes the output source and drops it unused on every refusal and failure.
    AppResult<CallId> start_recording(std::string app, bool detected,
                                      std::unique_ptr<recorder_audio::CaptureSource> output);
    // App "Manuell", the configured devices.
    AppResult<CallId> start_manual_recording();
    // The out track records the configured output, else the one the call's program plays on, else the
    // default.
    AppResult<CallId> start_detected_recording(std::string display_name, std::string_view process_name,
                                               std::uint32_t root_pid);
    // Ends any running recording and keeps it ("awaiting_decision", or "failed" when a track failed).
    StopResult stop_recording();
    // The same, but only for a recording the detector started.
    StopResult finish_detected_recording();
    // Ends the running recording and deletes its files and row.
    StopResult discard_current_recording();
    bool is_recording_manually();
    // The levels of the running recording when it is `call_id`'s.
    std::optional<LevelsPayload> current_levels(CallId call_id);

    // --- device test (device_test.cpp) --------------------------------------------------------------------
    // Both tracks for five seconds of `clock` into throw-away files; the loudest level of each. Blocks.
    AppResult<DeviceLevels> test_devices(recorder_core::Clock& clock);
    // A device test holds (or has just released) the devices.
    bool is_testing_devices() const;

    // --- prompt queue (app_state_prompt.cpp) --------------------------------------------------------------
    void enqueue_prompt(CallId id);
    Dequeued dequeue_prompt(CallId id);
    // Puts an id back after a failed delete: at `position`, or at the back when the queue is shorter now;
    // nothing when it is queued again already.
    void requeue_prompt(CallId id, std::size_t position);
    std::size_t prompt_queue_length();
    // The call at the front (rows that are gone are dropped on the way); none when nothing waits or the store
    // fails (logged).
    std::optional<PendingPrompt> get_pending_prompt();

    // --- settings (app_state_settings.cpp) -----------------------------------------------------------------
    recorder_core::settings::Settings settings_snapshot();
    // Validates, writes the file, reconfigures the detector, then replaces the settings in memory. On any
    // failure nothing changes (file, memory, detector).
    AppResult<void> save_settings(recorder_core::settings::Settings from_page);
    // The DeepScript key (`set_api_key`, `has_api_key` commands); the service "backend" is refused.
    AppResult<void> set_api_key(recorder_core::secrets::Service service, std::string_view key);
    AppResult<bool> has_api_key(recorder_core::secrets::Service service);
    // The stored secret; a store that cannot be read counts as none and is logged at Warn.
    std::optional<std::string> read_secret(recorder_core::secrets::Service service);

    // --- backend key (app_state_backend_key.cpp) ----------------------------------------------------------
    // Holding the backend-key lock; `remove_backend_key` asks for the proof.
    using BackendKeyLock = RankedMutex::Held;
    [[nodiscard]] BackendKeyLock lock_backend_key() { return backend_key_lock_.lock(); }
    std::optional<StoredBackendKey> current_backend_key();
    AppResult<void> store_backend_key(const recorder_core::backend::Created& created,
                                      std::string_view base_url, std::optional<std::string> username);
    AppResult<void> remove_backend_key(const BackendKeyLock& held);
    AppResult<void> backend_logout();
    // True when the stored key was `key` and has been removed.
    AppResult<bool> discard_backend_key_if(std::string_view key);
    // Refreshes user and expiry, but only while `checked_key` is still the stored key.
    AppResult<void> update_backend_account(std::string_view checked_key,
                                           const recorder_core::backend::KeyInfo& info);

    // --- playback (app_state_playback.cpp)
    // ------------------------------------------------------------------ Makes sure the call's playback file
    // is current and hands out a new lease for it; the German text of a refusal otherwise. Holds the
    // playback-lease lock through the whole preparation (it may mix the call).
    AppResult<PlaybackLease> prepare_playback(CallId id);
    // Removes the call's playback file when `lease` is its current lease; anything else changes nothing.
    void release_playback(CallId id, std::uint64_t lease);
    // Removes the playback folder with everything in it (start-up); a failure is logged at Warn.
    void clear_playback_cache();

    // --- call queries and edits (app_state_calls.cpp) -----------------------------------------------------
    // The call list's JSON text, written in one pass over the store's rows.
    AppResult<std::string> list_calls();
    AppResult<recorder_core::read_models::CallDetail> get_call(CallId id);
    AppResult<CallBrief> get_call_brief(CallId id);
    AppResult<void> rename_call(CallId id, const std::optional<std::string>& title);
    AppResult<void> rename_speaker(CallId id, std::string_view speaker_key, std::string_view name);
    AppResult<void> merge_speakers(CallId id, std::string_view from_key, std::string_view into_key);
    AppResult<void> unmerge_speaker(CallId id, std::string_view from_key);

    // --- transcription (processing.cpp) ---------------------------------------------------------------
    // Admits a transcription (retry false) or a retry (retry true) of the call and puts it into the
    // processing set: "Wird bereits verarbeitet", "Gespräch nicht gefunden", the store error's text, or the
    // refusal of the call's status.
    AppResult<void> begin_processing(CallId id, bool retry);
    // Makes `language` the settings' default; a failed save is logged and changes nothing.
    void remember_language(std::string_view language);

    // --- deletion (deletion.cpp) ----------------------------------------------------------------------
    // The audio of a "done" call whose retention ran out (the pass's `check`); the row stays, marked.
    DeleteOutcome delete_expired_audio(CallId id, const RetentionCheck& check);
    // A call still awaiting a decision whose retention ran out: files, prompt entry, rows, lease.
    DeleteOutcome delete_expired_call(CallId id, const RetentionCheck& check);
    // The same for a call in any state but "processing" (and a recording being started or running).
    DeleteOutcome discard_call(CallId id);
    // Drops the call's playback lease and playback file.
    void forget_playback(CallId id);

  private:
    friend class UploadGuard;
    // Takes the recording out of the slot when the detector started it.
    std::optional<ActiveRecording> take_detected_recording();
    // Stops a taken recording's tracks and stores its end.
    StopResult finish_recording(std::optional<ActiveRecording> taken);
    void end_upload(CallId id);
    bool prompt_queue_holds(CallId id);
    // Whether the recording slot holds this call's recording (the slot is locked for the look only).
    bool is_recording(CallId id);
    std::variant<recorder_core::store::CallRecord, DeleteOutcome> load_for_deletion(CallId id);
    // `check` none: a discard, with no re-check of the retention rule.
    DeleteOutcome delete_call(CallId id, const RetentionCheck* check);
    // The settings lock is held by the caller; writes the file, then memory. Nothing changes on failure.
    AppResult<void> write_account_fields(recorder_core::settings::Settings& current,
                                         recorder_core::settings::Settings changed);
    recorder_core::detect::DetectorConfig detector_config(
        const recorder_core::settings::Settings& settings) const;

    // Fields, in the order of the state's description.
    const std::filesystem::path settings_path_;
    const std::filesystem::path recordings_dir_;
    const std::filesystem::path playback_dir_;
    const std::filesystem::path upload_dir_;
    const std::string backend_base_url_;
    const std::unique_ptr<recorder_core::secrets::SecretStore> secrets_;
    const std::shared_ptr<recorder_core::http::HttpClient> http_client_;
    const std::string deepscript_base_url_;
    recorder_core::store::Store store_;
    const std::shared_ptr<WallClock> wall_clock_;
    const std::uint32_t own_pid_;
    const std::shared_ptr<recorder_audio::platform::AudioSystem> audio_system_;

    // The locked parts, for the operations of every concern (recording, processing, deletion and playback
    // are members too); kept together so that the ranks are seen in one place.
    Guarded<recorder_core::settings::Settings> settings_;
    Guarded<PlaybackLeases> playback_leases_{LockRank::playback_leases};
    Guarded<std::optional<ActiveRecording>> recording_slot_{LockRank::recording_slot};
    Guarded<recorder_core::detect::Detector> detector_;
    Guarded<std::deque<CallId>> prompt_queue_{LockRank::prompt_queue};
    Guarded<std::set<CallId>> processing_calls_{LockRank::processing_set};
    Guarded<std::set<CallId>> uploading_calls_{LockRank::uploading_set};
    Guarded<std::set<CallId>> uploaded_unsaved_calls_{LockRank::uploaded_unsaved_set};
    RankedMutex backend_key_lock_{LockRank::backend_key};
    std::atomic<bool> devices_busy_{false};
    // True while a device test holds the devices, and cleared only after its claim is released.
    std::atomic<bool> devices_tested_{false};
};

}  // namespace quillmoor_lib
