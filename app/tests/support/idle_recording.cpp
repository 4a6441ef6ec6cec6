/*
 * Builds an ActiveRecording for tests whose two capture sources announce a fixed format but never
 * feed their consumer, while start_tracks still writes real track files named after the call id in
 * the given folder. The microphone source runs the caller's hooks when it is stopped and each time
 * its failure is asked; the output source gets no hooks. If the tracks cannot start, the current
 * test is failed and the process aborts, so a caller only ever gets back a usable recording.
 */
#include "support/idle_recording.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

namespace testing_support {
namespace {

// Capture source that ignores the consumer passed to start, so no samples ever reach the tracks.
class SilentSource final : public recorder_audio::CaptureSource {
  public:
    explicit SilentSource(SourceHooks hooks = {}) : hooks_(std::move(hooks)) {}
    std::expected<recorder_audio::StreamFormat, recorder_audio::AudioError> start(
        recorder_audio::Consumer) override {
        return recorder_audio::StreamFormat{16000, 1};
    }
    void stop() override {
        if (hooks_.on_stop) {
            hooks_.on_stop();
        }
    }
    // Runs the hook first and then always reports no failure.
    std::optional<std::string> failure() override {
        if (hooks_.on_failure) {
            hooks_.on_failure();
        }
        return std::nullopt;
    }

  private:
    SourceHooks hooks_;
};

}  // namespace

quillmoor_lib::state::ActiveRecording idle_recording(const std::filesystem::path& folder,
                                                     recorder_core::store::CallId call_id, std::string app,
                                                     bool detected, SourceHooks mic_hooks) {
    // Creates the folder first, since the track files are written inside it and a test may pass a
    // folder that does not exist yet.
    std::filesystem::create_directories(folder);
    auto tracks = recorder_audio::start_tracks(
        std::make_unique<SilentSource>(std::move(mic_hooks)), std::make_unique<SilentSource>(),
        folder / fmt::format("{}-mic.wav", call_id), folder / fmt::format("{}-out.wav", call_id));
    if (!tracks) {
        ADD_FAILURE() << "cannot start idle tracks: " << tracks.error().display();
        // Aborts rather than returning, because the function must hand back a recording and has no
        // empty value to give.
        std::abort();
    }
    return quillmoor_lib::state::ActiveRecording{
        .tracks = std::move(*tracks),
        .app = std::move(app),
        .started_at = recorder_core::date_time::now_local(),
        .call_id = call_id,
        .detected = detected,
    };
}

}  // namespace testing_support
