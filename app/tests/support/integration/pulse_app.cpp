/*
 * Sets up the private PulseAudio server that a call test plays into, and the TestApp wired to it.
 * CallSoundServer loads two sinks and keeps their module ids for unplugging. It builds the
 * microphone from the monitor of the "micfeed" null sink, sets the defaults and keeps a parec
 * reader on each monitor. PulseApp adds sound files made by sox and espeak-ng in its temporary
 * folder. The free helpers parse the payloads of sent events and measure elapsed seconds.
 */
#include "support/integration/pulse_app.hpp"

#include <gtest/gtest.h>

#include "recorder_audio/platform/pulse/pulse_audio_system.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "support/call_program.hpp"

namespace app_testing {

using audio_testing::run;

recorder_core::settings::Settings quick_call_settings() {
    recorder_core::settings::Settings settings;
    // Only the two thresholds change; every other setting keeps its default.
    settings.start_after_secs = 1;
    settings.end_after_secs = 1;
    return settings;
}

CallSoundServer::CallSoundServer() {
    // The module id of each sink is kept under its name, because unplug unloads the sink by that
    // id.
    sink_modules_["spk"] = pulse_.load_sink("spk");
    sink_modules_["spk2"] = pulse_.load_sink("spk2");
    pulse_.pactl("load-module module-null-sink sink_name=micfeed rate=48000 channels=1");
    // The remap turns the null sink's monitor into an ordinary source, so whatever is played into
    // "micfeed" is what the app records from "mic".
    pulse_.pactl("load-module module-remap-source source_name=mic master=micfeed.monitor channels=1");
    pulse_.pactl("set-default-sink spk");
    pulse_.pactl("set-default-source mic");
    // One reader per monitor, so that a new record stream gets its first packet in milliseconds.
    for (const char* monitor : {"spk.monitor", "spk2.monitor", "micfeed.monitor"}) {
        monitor_readers_.push_back(std::make_unique<audio_testing::Child>(
            std::vector<std::string>{"parec", "-d", monitor, "/dev/null"}));
    }
}

PulseApp::PulseApp(recorder_core::settings::Settings settings) {
    app_ = std::make_unique<testing_support::TestApp>(
        std::move(settings),
        testing_support::TestAppOptions{
            .clock = recorder_core::runtime::monotonic_clock(),
            .audio_system = std::make_shared<recorder_audio::platform::pulse::PulseAudioSystem>(),
        });
}

// at throws std::out_of_range for a name other than the two loaded sinks.
void CallSoundServer::unplug(const std::string& sink) {
    pulse_.pactl("unload-module " + sink_modules_.at(sink));
}

std::string PulseApp::tone(double seconds) const {
    // The file name carries the duration so tones of different lengths do not overwrite each
    // other; e.g. tone(2.5) writes "tone-2.500000.wav", since std::to_string prints six decimals.
    const std::string path = (files_ / ("tone-" + std::to_string(seconds) + ".wav")).string();
    // EXPECT rather than ASSERT: a failing sox marks the test failed, but the path is still
    // returned.
    EXPECT_EQ(
        run("sox -n -r 48000 -c 1 -b 16 " + path + " synth " + std::to_string(seconds) + " sine 440 vol 0.5"),
        0);
    return path;
}

std::string PulseApp::speech(const std::string& words) const {
    // The name uses the text's length in characters; e.g. "hello there" gives "speech-11.wav".
    const std::string path = (files_ / ("speech-" + std::to_string(words.size()) + ".wav")).string();
    // The text is placed inside single quotes of a shell command, so it must not itself contain a
    // single quote.
    EXPECT_EQ(run("espeak-ng -w " + path + " '" + words + "'"), 0);
    return path;
}

std::vector<nlohmann::json> payloads(const testing_support::RecordingShell& shell, std::string_view event) {
    std::vector<nlohmann::json> parsed;
    for (const auto& sent : shell.events->sent(event)) {
        parsed.push_back(nlohmann::json::parse(sent.payload));
    }
    return parsed;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    // Elapsed time as fractional seconds, e.g. 1.5 after 1500 ms.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace app_testing
