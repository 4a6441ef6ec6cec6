/*
 * Runs the device test. It claims the devices as the device test, records both tracks into a fresh
 * temporary folder for five seconds of the given clock while sampling levels every 50 ms, then
 * discards the tracks, removes the folder and returns the highest level of each. The claim is held
 * in a local until the function returns, so it covers the whole test and the clean-up.
 */
#include "quillmoor_lib/recording/device_test.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_audio/recording_tracks.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib::recording {
namespace {

constexpr auto test_length = std::chrono::seconds(5);
constexpr auto reading_period = std::chrono::milliseconds(50);

// A fresh folder of its own in the system's temporary folder (private: mkdtemp makes it 0700).
std::expected<std::filesystem::path, std::string> make_test_folder() {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) {
        return std::unexpected(error.message());
    }
    // mkdtemp replaces the trailing six X's in place through the writable buffer, so `pattern`
    // then names the created folder.
    std::string pattern = (base / "quillmoor-device-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        // errno is read right after the failing call, before anything else can change it.
        return std::unexpected(std::generic_category().message(errno));
    }
    return std::filesystem::path(pattern);
}

void remove_test_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error) {
        recorder_core::base::logging::get(state::log_targets::state)
            ->warn("could not remove {}: {}", folder.string(), error.message());
    }
}

void keep_highest(float& highest, float reading) {
    if (reading > highest) {  // a reading that is not a number never compares greater
        highest = reading;
    }
}

}  // namespace

state::AppResult<DeviceLevels> test_devices(state::AppState& state, recorder_core::runtime::Clock& clock) {
    auto claim = state.recording().claim_devices("Während einer Aufnahme ist kein Test möglich",
                                                 state::DevicesHolder::device_test);
    if (!claim) {
        return std::unexpected(claim.error());
    }

    // Taken once, so the chosen devices stay fixed for the whole test.
    const auto settings = state.settings().snapshot();
    auto folder = make_test_folder();
    if (!folder) {
        return state::app_error(fmt::format("Testordner konnte nicht angelegt werden: {}", folder.error()));
    }
    auto tracks = recorder_audio::start_tracks(
        recorder_audio::microphone_source(state.shared_audio_system(), settings.mic_device),
        recorder_audio::output_source(state.shared_audio_system(), settings.output_device),
        *folder / "test-mic.wav", *folder / "test-out.wav");
    if (!tracks) {
        // The folder is removed before returning, so a failed start leaves nothing behind.
        remove_test_folder(*folder);
        return state::app_error(fmt::format("Test fehlgeschlagen: {}", tracks.error().display()));
    }
    DeviceLevels highest;
    const auto deadline = clock.now() + test_length;
    // With a 5 s length and 50 ms readings this takes about 100 readings. The deadline is checked
    // before each sleep, so one sleep may run past it.
    while (clock.now() < deadline) {
        // An empty stop token: nothing can cut the test short.
        clock.sleep_for(reading_period, {});
        const auto [mic, out] = recorder_audio::track_levels(*tracks);
        keep_highest(highest.mic, mic);
        keep_highest(highest.out, out);
    }
    // The tracks end before their folder is removed with both files in it.
    recorder_audio::discard_tracks(std::move(*tracks));
    remove_test_folder(*folder);
    return highest;
}

}  // namespace quillmoor_lib::recording
