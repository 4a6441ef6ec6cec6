/*
 * Builds the test application. It makes a wall clock fixed at a default day, and a virtual clock
 * unless the options bring one. It writes the settings file when settings are given, then builds
 * an AppState over a store opened in the app folder. Last it builds the handle from `parts()`. The
 * members initialise in declaration order, so `folder_`, the clocks, the executor and the shell
 * exist before the state lambda reads them, and `state_` exists before `handle_`.
 */
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace testing_support {
namespace {

using recorder_core::date_time::DateTime;

// 2024-05-03T12:00:00Z, a fixed day for every test that does not set its own.
DateTime default_now() {
    using namespace std::chrono;
    return recorder_core::date_time::to_local(DateTime{sys_days{year{2024} / May / 3} + 12h, {}});
}

recorder_core::store::Store open_test_store(const std::filesystem::path& path) {
    auto store = recorder_core::store::open_store(path);
    // ASSERT_ macros need a function returning void, so a store that cannot open is reported as a
    // failure and the process is aborted instead.
    if (!store) {
        ADD_FAILURE() << "cannot open the test store: " << store.error().display();
        std::abort();
    }
    return std::move(*store);
}

}  // namespace

TestApp::TestApp(std::optional<recorder_core::settings::Settings> settings, TestAppOptions options)
    : folder_(options.folder.empty() ? dir_.path() : options.folder),
      wall_clock_(std::make_shared<ManualWallClock>(default_now())),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<VirtualClock>()),
      state_([&] {
          // The settings are saved before AppState is built, so the file is already there when
          // AppState gets its path; a failed save is ignored.
          if (settings) {
              (void)settings->save(settings_path());
          }
          auto secrets = std::make_unique<MemorySecretStore>();
          // The raw pointer is taken before ownership moves into AppState, so `secrets()` can
          // reach the store that AppState owns.
          secrets_ = secrets.get();
          return std::make_shared<quillmoor_lib::state::AppState>(
              open_test_store(folder_ / "calls.sqlite"), std::move(secrets),
              quillmoor_lib::state::AppState::Config{
                  .settings_path = settings_path(),
                  .recordings_dir = folder_ / "recordings",
                  .playback_dir = folder_ / "playback",
                  .upload_dir = folder_ / "upload",
                  .backend_base_url = std::move(options.backend_base_url),
                  .http_client = nullptr,
                  .deepscript_base_url = std::move(options.deepscript_base_url),
                  .wall_clock = wall_clock_,
                  .own_pid = 4242,
                  .audio_system = std::move(options.audio_system),
              });
      }()),
      handle_(parts()) {}

// Copies the shared clocks and state and points at this TestApp's own executor, so a handle built
// from these parts must not outlive the TestApp.
quillmoor_lib::state::AppHandle::Parts TestApp::parts() {
    return {
        .state = state_,
        .shell = shell_.shell(),
        .executor = &executor_,
        .clock = clock_,
        .wall_clock = wall_clock_,
    };
}

}  // namespace testing_support
