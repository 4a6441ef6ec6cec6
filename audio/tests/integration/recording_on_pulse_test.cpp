// Both tracks of a recording captured from a PulseAudio daemon of the test's own (so that no other test's
// sound reaches it): "spk" is the output whose loopback is the out track; the microphone is either "mic", a
// mono remap of the feed sink "micfeed" (to speak into it), or a second loopback of "spk" itself, so that one
// sound reaches both tracks at the same physical moment through the same path.
#include "recorder_audio/recording_tracks.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <thread>

#include "recorder_audio/platform/pulse/pulse_audio_system.hpp"
#include "recorder_core/audio/track_repair.hpp"
#include "support/call_program.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/private_pulse.hpp"
#include "support/temp_dir.hpp"
#include "support/track_sound.hpp"
#include "support/wav_files.hpp"

extern char** environ;

using namespace recorder_audio;
using namespace std::chrono_literals;
using audio_testing::Child;
using audio_testing::eventually;
using audio_testing::first_above;
using audio_testing::last_above;
using audio_testing::peak_between;
using audio_testing::Player;
using audio_testing::run;
using audio_testing::track_file_samples;

namespace {

enum class MicFeed { OwnSink, SameOutput };

class Rig {
  public:
    explicit Rig(MicFeed feed) {
        pulse_.pactl("load-module module-null-sink sink_name=spk rate=48000 channels=2");
        pulse_.pactl("load-module module-null-sink sink_name=micfeed rate=48000 channels=1");
        pulse_.pactl("load-module module-remap-source source_name=mic master=micfeed.monitor channels=1");
        pulse_.pactl("set-default-sink spk");
        pulse_.pactl("set-default-source mic");
        // An output id given to the microphone source is captured through loopback.
        if (feed == MicFeed::SameOutput) {
            mic_id_ = "spk";
        }
    }

    std::expected<RecordingTracks, StartTracksError> start(const testing_support::TempDir& dir) {
        auto system = std::make_shared<recorder_audio::platform::pulse::PulseAudioSystem>();
        return start_tracks(microphone_source(system, mic_id_), output_source(system, std::nullopt),
                            dir / "1-mic.wav", dir / "1-out.wav");
    }

    void pactl(const std::string& args) { pulse_.pactl(args); }

  private:
    audio_testing::PrivatePulse pulse_;
    std::optional<std::string> mic_id_;
};

// A tone file: `seconds` of a 440 Hz sine, or, with a click, silence with one 5 ms burst at `click_at`.
std::string make_sound(const testing_support::TempDir& dir, const std::string& name,
                       const std::string& synth) {
    const std::string path = (dir / name).string();
    EXPECT_EQ(run("sox -n -r 48000 -c 2 -b 16 " + path + " " + synth), 0);
    return path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Finished {
    std::vector<std::int16_t> mic;
    std::vector<std::int16_t> out;
};

// Stops the recording and reads both finished track files, which must be of equal length.
Finished stop_and_read(RecordingTracks tracks, const testing_support::TempDir& dir) {
    auto duration = stop_tracks(std::move(tracks));
    EXPECT_TRUE(duration) << duration.error().display();
    Finished finished{track_file_samples(dir / "1-mic.wav"), track_file_samples(dir / "1-out.wav")};
    EXPECT_EQ(finished.mic.size(), finished.out.size());
    return finished;
}

}  // namespace

TEST(RecordingTracksOnPulse, SpeechOnBothSidesGivesTwoValidEqualTracks) {
    testing_support::TempDir dir;
    Rig rig(MicFeed::OwnSink);
    const std::string other = (dir / "other.wav").string();
    const std::string own = (dir / "own.wav").string();
    ASSERT_EQ(run("espeak-ng -w " + other + " 'Guten Tag, hier spricht die Gegenseite.'"), 0);
    ASSERT_EQ(run("espeak-ng -w " + own + " 'Hallo, ich bin es selbst.'"), 0);

    const auto began = std::chrono::steady_clock::now();
    auto tracks = rig.start(dir);
    ASSERT_TRUE(tracks) << tracks.error().display();
    {
        Player out("spk", other);
        Player mic("micfeed", own);
        std::this_thread::sleep_for(3s);
    }
    EXPECT_TRUE(tracks->failed_tracks().empty());
    // On the recording's own clock, which starts when the tracks do, however long starting them took.
    const double before_stop = std::chrono::duration<double>(tracks->elapsed()).count();
    const auto [mic, out] = stop_and_read(std::move(*tracks), dir);
    // From before the start: a busy machine only makes it longer.
    const double after_stop = seconds_since(began);
    EXPECT_GE(mic.size() / 16000.0, before_stop - 0.15) << "the tracks reach the wall clock at stop";
    // A null sink renders ahead of real time, so its loopback delivers sound early and a track may run
    // ahead of the clock (it is never cut); a real device cannot.
    EXPECT_LE(mic.size() / 16000.0, after_stop + 0.5);
    EXPECT_GT(peak_between(mic, 0.0, 3.0), 0.05);
    EXPECT_GT(peak_between(out, 0.0, 3.0), 0.05);
}

TEST(RecordingTracksOnPulse, AClickReachingBothSidesAtOnceLandsAtTheSameOffset) {
    testing_support::TempDir dir;
    Rig rig(MicFeed::SameOutput);
    const std::string click = make_sound(dir, "click.wav", "synth 0.005 sine 1000 vol 0.8 pad 0.3 1");
    auto tracks = rig.start(dir);
    ASSERT_TRUE(tracks) << tracks.error().display();
    std::this_thread::sleep_for(500ms);
    {
        Player player("spk", click);
        std::this_thread::sleep_for(2500ms);
    }
    const auto [mic, out] = stop_and_read(std::move(*tracks), dir);
    const auto mic_at = first_above(mic, 3000);
    const auto out_at = first_above(out, 3000);
    ASSERT_TRUE(mic_at && out_at);
    // Each track follows the recording's clock and leaves a lag of up to 0.1 s alone, so two streams that a
    // busy machine starts some milliseconds apart may keep that distance (22 ms was seen beside a full CPU
    // load; an idle machine shows a few). The exact placement is the scripted tracks' test, on a manual
    // clock.
    EXPECT_NEAR(static_cast<double>(*mic_at), static_cast<double>(*out_at), 1600.0)
        << "within the 0.1 s slack";
}

TEST(RecordingTracksOnPulse, ASilentOutputIsPaddedToTheClock) {
    testing_support::TempDir dir;
    Rig rig(MicFeed::OwnSink);
    const std::string tone = make_sound(dir, "tone.wav", "synth 5 sine 440 vol 0.5");
    auto tracks = rig.start(dir);
    ASSERT_TRUE(tracks) << tracks.error().display();
    {
        Player mic("micfeed", tone);
        // The silent track keeps growing with the clock; the bound only catches a filler that stopped.
        auto& out = *tracks->out().shared;
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(out.mutex);
            return out.state.written >= 2 * 16000u;
        })) << "the gap filler kept the silent track on the clock";
    }
    const auto [mic, out] = stop_and_read(std::move(*tracks), dir);
    EXPECT_GT(peak_between(mic, 0.0, 9.0), 0.3);
    EXPECT_EQ(peak_between(out, 0.0, 9.0), 0.0);
}

TEST(RecordingTracksOnPulse, AfterSigkillRepairGivesValidTracksUpToLessThanASecondBeforeTheKill) {
    testing_support::TempDir dir;
    Rig rig(MicFeed::OwnSink);
    // Longer than any recording here: the recorder waits for the tone in both tracks before it stops writing.
    const std::string tone = make_sound(dir, "tone.wav", "synth 60 sine 440 vol 0.5");
    Player mic_sound("micfeed", tone);
    Player out_sound("spk", tone);

    Child recorder({QM_TRACK_RECORDER, (dir / "1-mic.wav").string(), (dir / "1-out.wav").string()}, true);
    ASSERT_EQ(recorder.read_line(), "recording\n");
    // The recorder holds both tracks' locks from this line on, so these are their lengths at the kill.
    std::uint64_t written_mic = 0;
    std::uint64_t written_out = 0;
    const std::string written = recorder.read_line();
    ASSERT_EQ(std::sscanf(written.c_str(), "written %" SCNu64 " %" SCNu64, &written_mic, &written_out), 2)
        << written;
    recorder.end(SIGKILL);

    for (const auto& [name, samples_written] :
         {std::pair{"1-mic.wav", written_mic}, std::pair{"1-out.wav", written_out}}) {
        const double written_seconds = samples_written / 16000.0;
        const auto duration = recorder_core::audio::repair_call_track(1, dir / name);
        const double seconds = std::chrono::duration<double>(duration).count();
        EXPECT_GE(seconds, written_seconds - 1.0) << name;
        EXPECT_LE(seconds, written_seconds) << name;
        const auto samples = track_file_samples(dir / name);
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(std::llround(seconds * 16000))) << name;
        const auto last_sound = last_above(samples, 3000);
        ASSERT_TRUE(last_sound) << name;
        EXPECT_GE(*last_sound / 16000.0, written_seconds - 1.0) << name << ": the tone lasts up to the end";
    }
}
