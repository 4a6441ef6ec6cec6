#pragma once
// The application on a sound server of the test's own: a PulseAudio daemon with the output "spk" (what the
// other side says; the default), a second output "spk2" (a headset), the feed "micfeed" (play into it to
// speak into the microphone) and the microphone "mic"; a `TestApp` whose audio system is connected to that
// daemon and whose loops run on the real monotonic clock, with the given settings (by default: calls start
// and end after 1 s).
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recorder_core/settings/settings.hpp"
#include "support/child_process.hpp"
#include "support/private_pulse.hpp"
#include "support/test_app.hpp"

namespace app_testing {

recorder_core::settings::Settings quick_call_settings();

// The sound server of a call, as described above, for any program of the test (PULSE_SERVER of this process
// points at it).
class CallSoundServer {
  public:
    CallSoundServer();
    const audio_testing::PrivatePulse& pulse() const { return pulse_; }
    // Pulls an output ("spk" or "spk2") away, as when a headset is unplugged.
    void unplug(const std::string& sink);

  private:
    audio_testing::PrivatePulse pulse_;
    std::map<std::string, std::string> sink_modules_;
    std::vector<std::unique_ptr<audio_testing::Child>> monitor_readers_;
};

class PulseApp {
  public:
    explicit PulseApp(recorder_core::settings::Settings settings = quick_call_settings());

    testing_support::TestApp& app() { return *app_; }
    quillmoor_lib::state::AppState& state() { return app_->state(); }
    const quillmoor_lib::state::AppHandle& handle() const { return app_->handle(); }
    const testing_support::RecordingShell& shell() const { return app_->shell(); }
    const std::filesystem::path& dir() const { return files_.path(); }
    const audio_testing::PrivatePulse& pulse() const { return sound_.pulse(); }

    // Pulls an output ("spk" or "spk2") away, as when a headset is unplugged.
    void unplug(const std::string& sink) { sound_.unplug(sink); }

    // A sound file in the test's folder: `seconds` of a 440 Hz tone at half scale.
    std::string tone(double seconds) const;
    // Speech in the test's folder.
    std::string speech(const std::string& words) const;

  private:
    testing_support::TempDir files_;
    CallSoundServer sound_;  // before the app: its audio system connects to this daemon
    std::unique_ptr<testing_support::TestApp> app_;
};

// The payloads of the events named `event`, parsed.
std::vector<nlohmann::json> payloads(const testing_support::RecordingShell& shell, std::string_view event);

double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace app_testing
