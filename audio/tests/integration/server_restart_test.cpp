// A recording outlives a restart of the sound server: a PulseAudio daemon of the test's own is killed in the
// middle of a call and started again, as a crash and its restart do. Speech plays on both sides ("spk" is the
// output whose loopback is the out track, "micfeed" feeds the microphone "mic"); the players lose the server
// with the recording and are started again once it answers, as a call program reconnects.
#include "recorder_audio/recording_tracks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "recorder_audio/platform/pulse/pulse_audio_system.hpp"
#include "support/call_program.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/private_pulse.hpp"
#include "support/temp_dir.hpp"
#include "support/track_sound.hpp"
#include "support/virtual_clock.hpp"

using namespace recorder_audio;
using namespace std::chrono_literals;
using audio_testing::eventually;
using audio_testing::first_above;
using audio_testing::last_above;
using audio_testing::peak_between;
using audio_testing::Player;
using audio_testing::track_rate;

namespace {

constexpr int speech_threshold = 1000;  // about -30 dBFS: speech, never the silence of a gap
constexpr float speech_level = 0.05f;   // a chunk of speech, as the track's level meter sees it
// How far after a moment its sound may stand in a track: a track may run up to a fragment (90 ms) ahead of
// the clock, as a null sink's loopback delivers early, and sound queued at the moment comes after it.
constexpr double in_flight_s = 0.2;
// The stop places what the track's resampler still held (under 1024 source frames, 21 ms at 48 kHz) at the
// end of the track, up to the 0.1 s a track may lag the clock before the stop.
constexpr double flushed_s = 0.15;

// Both sides of the call: what plays into the output and into the microphone, restarted after each restart of
// the server (a player that loses its server ends).
class Call {
  public:
    explicit Call(const testing_support::TempDir& dir)
        : other_((dir / "other.wav").string()), own_((dir / "own.wav").string()) {
        // Some ten seconds each, longer than any stretch a test listens to.
        EXPECT_EQ(audio_testing::run("espeak-ng -w " + other_ +
                                     " 'Guten Tag, hier spricht die Gegenseite. Wir besprechen heute den "
                                     "Auftrag, die Lieferung im Januar und die offenen Rechnungen.'"),
                  0);
        EXPECT_EQ(audio_testing::run("espeak-ng -w " + own_ +
                                     " 'Hallo, ich bin es selbst. Ich habe die Unterlagen vor mir liegen und "
                                     "kann Ihnen die Zahlen gleich nennen.'"),
                  0);
    }

    void speak() {
        out_.emplace("spk", other_);
        mic_.emplace("micfeed", own_);
    }

  private:
    std::string other_;
    std::string own_;
    std::optional<Player> out_;
    std::optional<Player> mic_;
};

class RestartRig {
  public:
    RestartRig()
        : pulse_({"load-module module-null-sink sink_name=spk rate=48000 channels=2",
                  "load-module module-null-sink sink_name=micfeed rate=48000 channels=1",
                  "load-module module-remap-source source_name=mic master=micfeed.monitor channels=1",
                  "set-default-sink spk", "set-default-source mic"}) {}

    // `clock` times the sources' wait for the server; the recording keeps the monotonic clock.
    std::expected<RecordingTracks, StartTracksError> start(
        const testing_support::TempDir& dir, std::shared_ptr<recorder_core::runtime::Clock> clock) {
        auto system = std::make_shared<recorder_audio::platform::pulse::PulseAudioSystem>();
        return start_tracks(microphone_source(system, std::nullopt, clock),
                            output_source(system, std::nullopt, clock), dir / "1-mic.wav", dir / "1-out.wav");
    }

    audio_testing::PrivatePulse& pulse() { return pulse_; }

  private:
    audio_testing::PrivatePulse pulse_;
};

double seconds(recorder_core::audio::Elapsed elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

// The recording's clock while it runs, read between the steps of a test.
double now_s(const RecordingTracks& tracks) {
    return seconds(tracks.elapsed());
}

// Waits until the recording's clock reached `until_s` (a bound that only catches a hang).
void wait_until_recorded(const RecordingTracks& tracks, double until_s) {
    ASSERT_TRUE(eventually([&] { return now_s(tracks) >= until_s; }));
}

// Waits until the silence of a gap has reached both tracks, which the gap filler marks by setting their
// levels to 0 (a bound that only catches a hang), and returns when that was seen on the recording's clock.
// The gap is silence from then on, not from the kill: on a busy machine a capture hands on what it read
// before the kill later than that, and a track places a chunk that comes more than 0.1 s late at the moment
// it comes.
double wait_for_gap(const RecordingTracks& tracks) {
    EXPECT_TRUE(eventually([&] { return tracks.levels() == std::pair{0.0f, 0.0f}; }));
    return now_s(tracks);
}

// Waits until a chunk of speech has reached both tracks (a bound that only catches a hang). With a `clock`,
// moves it on by 100 ms at each look, so that sources waiting for the server on it try again.
void wait_for_speech(const RecordingTracks& tracks, testing_support::ManualClock* clock = nullptr) {
    bool mic = false;
    bool out = false;
    ASSERT_TRUE(eventually([&] {
        if (clock) {
            clock->advance(100ms);
        }
        const auto [mic_level, out_level] = tracks.levels();
        mic = mic || mic_level > speech_level;
        out = out || out_level > speech_level;
        return mic && out;
    }));
}

struct StoppedCall {
    std::vector<std::int16_t> mic;
    std::vector<std::int16_t> out;
    double captured_mic_s = 0;  // each track's timeline when the capture ended, before the stop padded it
    double captured_out_s = 0;
    double before_stop_s = 0;  // the call's wall time: the recording's clock before the stop, when the
    double captured_by_s = 0;  // capture had stopped, and after the stop
    double after_stop_s = 0;
};

// Stops capturing, notes how far each track got, then stops the recording and reads both files.
StoppedCall stop_and_measure(RecordingTracks tracks, const testing_support::TempDir& dir) {
    StoppedCall finished;
    finished.before_stop_s = now_s(tracks);
    tracks.stop_capture();
    finished.captured_by_s = now_s(tracks);
    auto timeline = [](const Track& track) {
        std::lock_guard lock(track.shared->mutex);
        return track.shared->state.written / track_rate;
    };
    finished.captured_mic_s = timeline(tracks.mic());
    finished.captured_out_s = timeline(tracks.out());
    const auto start = std::chrono::steady_clock::now() - tracks.elapsed();
    auto duration = stop_tracks(std::move(tracks));
    finished.after_stop_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(duration) << duration.error().display() << ": the call is kept";
    finished.mic = audio_testing::track_file_samples(dir / "1-mic.wav");
    finished.out = audio_testing::track_file_samples(dir / "1-out.wav");
    return finished;
}

// The tracks are of one length, the call's wall time within 0.2 s.
void expect_aligned(const StoppedCall& finished) {
    EXPECT_EQ(finished.mic.size(), finished.out.size());
    const double length_s = finished.mic.size() / track_rate;
    EXPECT_GE(length_s, finished.before_stop_s - 0.2);
    EXPECT_LE(length_s, finished.after_stop_s + 0.2);
}

// The silent stretch of a track around a restart: from its last sound of before the gap to its first sound
// after the server answered again (seconds on the recording's clock).
struct Silence {
    double from_s = 0;
    double to_s = 0;
};

std::optional<Silence> silence_around(const std::vector<std::int16_t>& samples, double gap_s, double back_s) {
    auto last =
        last_above(samples, speech_threshold, static_cast<std::size_t>((gap_s + in_flight_s) * track_rate));
    auto first = first_above(samples, speech_threshold, static_cast<std::size_t>(back_s * track_rate));
    if (!last || !first) {
        return std::nullopt;
    }
    return Silence{*last / track_rate, *first / track_rate};
}

// A track across one absence of the server (its gap seen, restarting, answering again, on the recording's
// clock): nothing but silence until the restart, and speech again within 3 s of the server's return. Answers
// the silent stretch, when there is speech on both sides of it.
std::optional<Silence> expect_silent_absence(const std::vector<std::int16_t>& samples, double gap_s,
                                             double restarting_s, double back_s) {
    EXPECT_EQ(peak_between(samples, gap_s + in_flight_s, restarting_s), 0.0) << "the gap is silence";
    auto silence = silence_around(samples, gap_s, back_s);
    if (silence) {
        EXPECT_LE(silence->to_s, back_s + 3.0) << "speech again within 3 s of the server's return";
    }
    return silence;
}

// A call being recorded on a server that the test kills and starts again.
class ServerRestart : public ::testing::Test {
  protected:
    // Starts the recording (`clock` times the sources' wait for the server), and the speech on both sides;
    // returns once both tracks carry it.
    void begin_call(
        std::shared_ptr<recorder_core::runtime::Clock> clock = recorder_core::runtime::monotonic_clock()) {
        auto started = rig_.start(dir_, std::move(clock));
        ASSERT_TRUE(started) << started.error().display();
        tracks_.emplace(std::move(*started));
        call_.speak();
        wait_for_speech(*tracks_);
    }

    // Kills the server and returns when that happened on the recording's clock.
    double kill_server() {
        const double killed_s = now_s(*tracks_);
        rig_.pulse().kill();
        return killed_s;
    }

    // Starts the server again and, as the call program does once it reconnected, the speech on both sides;
    // returns when the server answered on the recording's clock.
    double restart_server() {
        rig_.pulse().start();
        const double back_s = now_s(*tracks_);
        call_.speak();
        return back_s;
    }

    // Waits until both tracks are reported failed after a loss of the server, and returns when that was seen
    // on the recording's clock. Sound a track holds from a fragment after then on came from a capture that
    // went on. (The moment of the kill is no such mark: on a busy machine a capture hands on what it read
    // before the kill later than that.)
    double wait_until_both_failed() {
        EXPECT_TRUE(eventually([&] { return tracks_->failed_tracks() == both; }));
        return now_s(*tracks_);
    }

    // Lets the sources' wait for the server (on `clock`, with which the call began) run out while the server
    // stays away: 35 s pass on that clock, and both tracks are reported failed (when, is returned).
    double outlast_the_wait(testing_support::ManualClock& clock) {
        EXPECT_TRUE(clock.wait_for_sleeps(2)) << "both sources wait for the server";
        clock.advance(35s);
        return wait_until_both_failed();
    }

    StoppedCall stop() { return stop_and_measure(std::move(*std::exchange(tracks_, std::nullopt)), dir_); }

    const std::vector<std::string> both{"mic", "out"};

    testing_support::TempDir dir_;
    RestartRig rig_;
    Call call_{dir_};
    std::optional<RecordingTracks> tracks_;
};

}  // namespace

TEST_F(ServerRestart, BothTracksCarryTheSpeechAgainOnceTheServerIsBack) {
    ASSERT_NO_FATAL_FAILURE(begin_call());
    const double killed_s = kill_server();
    const double gap_s = wait_for_gap(*tracks_);
    wait_until_recorded(*tracks_, gap_s + 1.0);  // the server stays away for a second
    const double restarting_s = now_s(*tracks_);
    const double back_s = restart_server();
    wait_until_recorded(*tracks_, back_s + 4.0);
    EXPECT_TRUE(tracks_->failed_tracks().empty()) << "both captures reopened";

    const StoppedCall finished = stop();
    expect_aligned(finished);
    // Neither track fell behind or ran ahead through the restart.
    for (const double captured_s : {finished.captured_mic_s, finished.captured_out_s}) {
        EXPECT_GE(captured_s, finished.before_stop_s - 0.2);
        EXPECT_LE(captured_s, finished.captured_by_s + 0.2);
    }
    for (const auto& [name, samples] : {std::pair{"mic", &finished.mic}, std::pair{"out", &finished.out}}) {
        SCOPED_TRACE(name);
        auto silence = expect_silent_absence(*samples, gap_s, restarting_s, back_s);
        ASSERT_TRUE(silence) << "speech on both sides of the restart";
        std::printf(
            "%s track: server killed at %.3f s, answering again at %.3f s; silent from %.3f s to %.3f s "
            "(%.3f s, of which %.3f s after the server answered)\n",
            name, killed_s, back_s, silence->from_s, silence->to_s, silence->to_s - silence->from_s,
            silence->to_s - back_s);
    }
}

// A server that answers again is a new server, however often it went away in a call: both tracks carry the
// speech again after every return, as in a call with outages at 1, 4 and 7 minutes, here a few seconds apart.
TEST_F(ServerRestart, BothTracksCarryTheSpeechAgainAfterEveryReturnOfTheServer) {
    struct Outage {
        double killed_s = 0;
        double gap_s = 0;
        double restarting_s = 0;
        double back_s = 0;
    };
    ASSERT_NO_FATAL_FAILURE(begin_call());
    std::vector<Outage> outages;
    for (int outage = 0; outage < 3; ++outage) {
        const double killed_s = kill_server();
        // So that the speech waited for next is the speech after the restart.
        const double gap_s = wait_for_gap(*tracks_);
        wait_until_recorded(*tracks_, gap_s + 1.0);  // the server stays away for a second
        const double restarting_s = now_s(*tracks_);
        const double back_s = restart_server();
        ASSERT_NO_FATAL_FAILURE(wait_for_speech(*tracks_)) << "after return " << outage + 1;
        EXPECT_TRUE(tracks_->failed_tracks().empty()) << "after return " << outage + 1;
        outages.push_back({killed_s, gap_s, restarting_s, back_s});
    }
    wait_until_recorded(*tracks_, outages.back().back_s + 4.0);  // the call goes on after the last return

    const StoppedCall finished = stop();
    expect_aligned(finished);
    for (const auto& [name, samples] : {std::pair{"mic", &finished.mic}, std::pair{"out", &finished.out}}) {
        SCOPED_TRACE(name);
        double silent_s = 0;
        double away_s = 0;
        for (const Outage& outage : outages) {
            auto silence = expect_silent_absence(*samples, outage.gap_s, outage.restarting_s, outage.back_s);
            ASSERT_TRUE(silence) << "speech on both sides of the outage at " << outage.killed_s << " s";
            silent_s += silence->to_s - silence->from_s;
            away_s += outage.back_s - outage.killed_s;
            std::printf("%s track: server away from %.3f s to %.3f s; silent from %.3f s to %.3f s\n", name,
                        outage.killed_s, outage.back_s, silence->from_s, silence->to_s);
        }
        std::printf("%s track: %.1f s silent of %.1f s, around 3 outages of %.1f s together\n", name,
                    silent_s, samples->size() / track_rate, away_s);
    }
}

TEST_F(ServerRestart, AServerThatDoesNotComeBackLeavesSilenceAndTheCallIsKept) {
    auto clock = std::make_shared<testing_support::ManualClock>();
    ASSERT_NO_FATAL_FAILURE(begin_call(clock));
    const double killed_s = kill_server();
    const double failed_s = outlast_the_wait(*clock);
    EXPECT_EQ(tracks_->mic().source->failure(),
              "device lost, reopening failed: audio backend error: PulseAudio: PulseAudio returned an error: "
              "Connection refused");
    wait_until_recorded(*tracks_, now_s(*tracks_) + 1.0);

    const StoppedCall finished = stop();  // ends the sources' wait
    expect_aligned(finished);
    for (const auto& [name, samples] : {std::pair{"mic", &finished.mic}, std::pair{"out", &finished.out}}) {
        SCOPED_TRACE(name);
        EXPECT_GT(peak_between(*samples, 0.0, killed_s + in_flight_s), speech_level);
        EXPECT_EQ(peak_between(*samples, failed_s + in_flight_s, finished.before_stop_s - flushed_s), 0.0);
    }
}

// The server is away for 35 s on the sources' clock: both tracks are reported failed, then carry the speech
// again once the server is back, in place and with the gap silent; so they do after the next, short loss.
TEST_F(ServerRestart, AServerBackAfterTheWaitResumesBothTracks) {
    auto clock = std::make_shared<testing_support::ManualClock>();
    ASSERT_NO_FATAL_FAILURE(begin_call(clock));
    const double killed_s = kill_server();
    outlast_the_wait(*clock);
    const double gap_s = wait_for_gap(*tracks_);
    wait_until_recorded(*tracks_, gap_s + 1.0);  // as in a restart, the server stays away for a second
    const double restarting_s = now_s(*tracks_);
    const double back_s = restart_server();
    // The sources' next try, 100 ms later on their clock, finds the server.
    ASSERT_TRUE(eventually([&] {
        clock->advance(100ms);
        return tracks_->failed_tracks().empty();
    })) << "both captures resumed";
    wait_for_speech(*tracks_);

    kill_server();
    const double gap_again_s = wait_for_gap(*tracks_);
    wait_until_recorded(*tracks_, gap_again_s + 1.0);
    const double restarting_again_s = now_s(*tracks_);
    const double back_again_s = restart_server();
    wait_for_speech(*tracks_, clock.get());
    EXPECT_TRUE(tracks_->failed_tracks().empty()) << "the next loss is resumed as well";

    const StoppedCall finished = stop();
    expect_aligned(finished);
    for (const auto& [name, samples] : {std::pair{"mic", &finished.mic}, std::pair{"out", &finished.out}}) {
        SCOPED_TRACE(name);
        auto silence = expect_silent_absence(*samples, gap_s, restarting_s, back_s);
        ASSERT_TRUE(silence) << "speech on both sides of the long absence";
        EXPECT_TRUE(expect_silent_absence(*samples, gap_again_s, restarting_again_s, back_again_s))
            << "speech on both sides of the short one";
        std::printf(
            "%s track: server away from %.3f s to %.3f s (35 s on the sources' clock); speech again at "
            "%.3f s\n",
            name, killed_s, back_s, silence->to_s);
    }
}
