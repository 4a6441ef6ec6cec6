#pragma once
// An `AppState` over a real store file and a real settings file in a fresh temporary folder, an in-memory
// secret store, the recording shell fakes, a virtual monotonic clock, a manual wall clock and a real
// executor, with the handle that joins them.
#include <memory>

#include "quillmoor_lib/state/app_handle.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/runtime/executor.hpp"
#include "recorder_core/settings/settings.hpp"
#include "support/memory_secret_store.hpp"
#include "support/recording_shell.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace testing_support {

// What a test may put in place of the defaults.
struct TestAppOptions {
    std::shared_ptr<recorder_core::runtime::Clock> clock = nullptr;  // none: a virtual clock
    // None: the platform's (the sound server of PULSE_SERVER).
    std::shared_ptr<recorder_audio::platform::AudioSystem> audio_system = nullptr;
    // The DeepScript API of transcription runs; by default a local port nothing listens on.
    std::string deepscript_base_url = "http://127.0.0.1:1/v1";
    // The CRM server; by default a reserved name that never resolves.
    std::string backend_base_url = "https://crm.example.invalid";
    // The folder of the store, settings, recordings, playback and upload folders; empty: a fresh temporary
    // one. Another app (or process) may use the same folder after this one, like a restart.
    std::filesystem::path folder{};
};

class TestApp {
  public:
    // Writes `settings` to the settings file first when given.
    explicit TestApp(std::optional<recorder_core::settings::Settings> settings = std::nullopt,
                     TestAppOptions options = {});

    quillmoor_lib::state::AppState& state() { return *state_; }
    const quillmoor_lib::state::AppHandle& handle() const { return handle_; }
    MemorySecretStore& secrets() { return *secrets_; }
    ManualWallClock& wall_clock() { return *wall_clock_; }
    const RecordingShell& shell() const { return shell_; }
    // The fresh temporary folder, and the app's folder (see `TestAppOptions::folder`; the same by default).
    const TempDir& dir() const { return dir_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path settings_path() const { return folder_ / "config" / "settings.json"; }
    RawDb raw() const { return RawDb(folder_ / "calls.sqlite"); }
    // The parts of `handle()`, for a test that builds a handle with another seam.
    quillmoor_lib::state::AppHandle::Parts parts();

  private:
    TempDir dir_;
    std::filesystem::path folder_;
    recorder_core::runtime::Executor executor_;  // before the handle: it outlives every copy of it
    MemorySecretStore* secrets_;
    std::shared_ptr<ManualWallClock> wall_clock_;
    std::shared_ptr<recorder_core::runtime::Clock> clock_;
    RecordingShell shell_;
    std::shared_ptr<quillmoor_lib::state::AppState> state_;
    quillmoor_lib::state::AppHandle handle_;
};

}  // namespace testing_support
