/*
 * Tests mixing the two tracks of a call into one playback file, and the playback cache built on
 * it. The mix adds mic and out sample by sample and compresses sums above half scale. It pads the
 * shorter track with silence and writes through a `.part` file that is gone after both success and
 * failure. Playback preparation refuses calls that are busy or have no audio and builds `<id>.wav`
 * in the cache folder, returning its length in seconds. It reuses that file while it is newer than
 * both tracks, rebuilds it when a track changes or the file cannot be read, and keeps its folders
 * and file owner-only.
 */
#include "recorder_core/playback/playback.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "recorder_core/audio/mix.hpp"
#include "recorder_core/base/logging.hpp"
#include "support/capture_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_files.hpp"

using namespace recorder_core;
using namespace recorder_core::base;
using namespace std::chrono_literals;
using testing_support::track_samples;
using testing_support::write_wav;

namespace {

// A call with id 42 whose tracks would lie in `dir`; the track files themselves are not written.
store::CallRecord call_with(const testing_support::TempDir& dir, store::CallStatus status) {
    store::CallRecord call;
    call.id = 42;
    call.status = status;
    call.mic_path = dir / "42-mic.wav";
    call.out_path = dir / "42-out.wav";
    return call;
}

}  // namespace

TEST(Mix, SumsSoftlyLimitedAboveHalfScale) {
    const struct {
        std::int32_t mic, out, mixed;
    } cases[] = {{8000, 8000, 16000}, {32767, 32767, 32686},    {32767, 0, 28861},
                 {-32767, 0, -28861}, {-32768, -32768, -32686}, {0, 0, 0},
                 {16383, 0, 16383}};
    for (const auto& c : cases) {
        EXPECT_EQ(audio::mix::mix_sample(c.mic, c.out), c.mixed) << c.mic << " + " << c.out;
    }
}

TEST(Mix, LongerTrackSetsTheLengthAndTheShorterIsPaddedWithZeros) {
    testing_support::TempDir dir;
    write_wav(dir / "mic.wav", {}, std::vector<std::int32_t>(16385, 1000));
    // The mic holds 16,385 samples and the out track 10, so the mix has 16,385 samples.
    write_wav(dir / "out.wav", {}, std::vector<std::int32_t>(10, 2000));
    auto written = audio::mix::mix_tracks(dir / "mic.wav", dir / "out.wav", dir / "play.wav");
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(*written, 16385u);
    const auto samples = track_samples(dir / "play.wav");
    ASSERT_EQ(samples.size(), 16385u);
    // Sample 9 still has both tracks, 1000 + 2000; from sample 10 on, only the mic's 1000 remains.
    EXPECT_EQ(samples[9], 3000);
    EXPECT_EQ(samples[10], 1000);
    EXPECT_EQ(samples[16384], 1000);
    EXPECT_FALSE(std::filesystem::exists(dir / "play.wav.part"));
}

TEST(Mix, LeavesOutTracksThatAreMissingOrForeign) {
    testing_support::TempDir dir;
    testing_support::CaptureSink log;
    write_wav(dir / "mic.wav", {}, std::vector<std::int32_t>{32767, 100});
    // A 44.1 kHz out track is not the expected format, so it is dropped with a warning and the mix
    // is the mic alone: 32767 softened to 28861, 100 unchanged.
    write_wav(dir / "out.wav", {1, 1, 44100, 16}, std::vector<std::int32_t>{5000, 5000});
    ASSERT_TRUE(audio::mix::mix_tracks(dir / "mic.wav", dir / "out.wav", dir / "a.wav"));
    EXPECT_EQ(track_samples(dir / "a.wav"), (std::vector<std::int16_t>{28861, 100}));
    EXPECT_EQ(
        log.messages("recorder_core::audio::mix", spdlog::level::warn),
        std::vector<std::string>{"left out " + (dir / "out.wav").string() + ": not 16 kHz mono 16-bit PCM"});

    log.clear();
    // A missing out track gives the same mix as a foreign one, but without a warning.
    ASSERT_TRUE(audio::mix::mix_tracks(dir / "mic.wav", dir / "missing.wav", dir / "b.wav"));
    EXPECT_EQ(track_samples(dir / "b.wav"), (std::vector<std::int16_t>{28861, 100}));
    EXPECT_TRUE(log.records().empty()) << "a missing track is no news";

    write_wav(dir / "empty.wav", {}, std::vector<std::int32_t>{});
    // An empty mic and an empty out path leave nothing to mix: a not-found error and no file at
    // all.
    auto none = audio::mix::mix_tracks(dir / "empty.wav", "", dir / "c.wav");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is_not_found());
    EXPECT_EQ(none.error().text, "no audio in either track");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c.wav.part"));
}

TEST(Mix, AReadFailureRemovesThePartFileAndKeepsTheOldTarget) {
    testing_support::TempDir dir;
    write_wav(dir / "mic.wav", {}, std::vector<std::int32_t>(100, 1));
    auto bytes = testing_support::read_bytes(dir / "mic.wav");
    bytes.resize(bytes.size() - 20);  // the header claims more than the file holds
    testing_support::write_bytes(dir / "mic.wav", bytes);
    testing_support::write_bytes(dir / "play.wav", std::vector<std::uint8_t>{1, 2, 3});
    // The short mic makes the read fail with InvalidData; the part file is removed and the old
    // play.wav is kept byte for byte.
    auto mixed = audio::mix::mix_tracks(dir / "mic.wav", "", dir / "play.wav");
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(mixed.error().text, "Failed to read enough bytes.");
    EXPECT_FALSE(std::filesystem::exists(dir / "play.wav.part"));
    EXPECT_EQ(testing_support::read_bytes(dir / "play.wav"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(Playback, RefusesCallsThatAreBusyOrWithoutAudio) {
    testing_support::TempDir dir;
    const auto folder = dir / "playback";
    const struct {
        store::CallStatus status;
        bool audio_deleted;
        const char* text;
    } cases[] = {
        {store::CallStatus::Recording, false, "Das Gespräch wird gerade aufgenommen"},
        {store::CallStatus::Processing, false,
         "Das Gespräch wird gerade verarbeitet – Wiedergabe danach möglich"},
        {store::CallStatus::Done, true, "Audio nicht mehr vorhanden"},
        {store::CallStatus::Done, false, "Audio nicht vorhanden"},
    };
    for (const auto& c : cases) {
        // Each case first plants a playback file for call 42, so the refusal holds even when a
        // cached file already exists.
        std::filesystem::create_directories(folder);
        testing_support::write_bytes(playback::playback_file_path(folder, 42), std::vector<std::uint8_t>{1});
        auto call = call_with(dir, c.status);
        call.audio_deleted = c.audio_deleted;
        auto prepared = playback::prepare_playback_file(folder, call);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), c.text);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "42.wav")) << "a call without audio loses its old file";
}

TEST(Playback, BuildsOnceAndReusesWhileTheTracksAreOlder) {
    testing_support::TempDir dir;
    const auto folder = dir / "cache" / "playback";
    auto call = call_with(dir, store::CallStatus::AwaitingDecision);
    write_wav(call.mic_path, {}, std::vector<std::int32_t>(24000, 100));
    write_wav(call.out_path, {}, std::vector<std::int32_t>(8000, 100));
    // The tracks are dated 10 s back so the built file is clearly newer than both.
    const auto old = std::filesystem::file_time_type::clock::now() - 10s;
    std::filesystem::last_write_time(call.mic_path, old);
    std::filesystem::last_write_time(call.out_path, old);
    EXPECT_TRUE(playback::call_audio_available(call));

    auto first = playback::prepare_playback_file(folder, call);
    ASSERT_TRUE(first) << first.error();
    // The longer track, the mic with 24,000 samples, sets the length: 24,000 / 16,000 = 1.5 s.
    EXPECT_DOUBLE_EQ(*first, 1.5);
    const auto file = playback::playback_file_path(folder, 42);
    EXPECT_EQ(file, folder / "42.wav");
    const auto built_at = std::filesystem::last_write_time(file);

    auto second = playback::prepare_playback_file(folder, call);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(std::filesystem::last_write_time(file), built_at) << "reused, not rebuilt";

    // A newer track makes it stale.
    write_wav(call.out_path, {}, std::vector<std::int32_t>(40000, 100));
    // The out track now has 40,000 samples and a time after the build, so the file is rebuilt:
    // 40,000 / 16,000 = 2.5 s.
    std::filesystem::last_write_time(call.out_path, built_at + 1s);
    auto third = playback::prepare_playback_file(folder, call);
    ASSERT_TRUE(third);
    EXPECT_DOUBLE_EQ(*third, 2.5);
}

TEST(Playback, RebuildsAnUnreadableFileAndRemovesQuietly) {
    testing_support::TempDir dir;
    const auto folder = dir / "playback";
    auto call = call_with(dir, store::CallStatus::Done);
    write_wav(call.mic_path, {}, std::vector<std::int32_t>(1600, 100));
    std::filesystem::last_write_time(call.mic_path, std::filesystem::file_time_type::clock::now() - 10s);
    std::filesystem::create_directories(folder);
    // The junk file is newer than the track but cannot be read, so it is rebuilt with a warning
    // instead of being reused.
    testing_support::write_bytes(folder / "42.wav", std::vector<std::uint8_t>{'j', 'u', 'n', 'k'});

    testing_support::CaptureSink log;
    auto prepared = playback::prepare_playback_file(folder, call);
    ASSERT_TRUE(prepared);
    // 1,600 mic samples and no out track give 0.1 s.
    EXPECT_DOUBLE_EQ(*prepared, 0.1);
    EXPECT_EQ(log.messages("recorder_core::playback", spdlog::level::warn),
              std::vector<std::string>{
                  "call 42: rebuilding unreadable playback file: Failed to read enough bytes."});

    log.clear();
    // Removing twice is quiet: a file already gone is not an error and logs nothing.
    playback::remove_playback_file(folder, 42);
    playback::remove_playback_file(folder, 42);
    EXPECT_FALSE(std::filesystem::exists(folder / "42.wav"));
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(playback::remove_dir_ignoring_missing(folder));
    EXPECT_FALSE(std::filesystem::exists(folder));
    // A folder that is already gone still counts as removed.
    EXPECT_TRUE(playback::remove_dir_ignoring_missing(folder));

    call.audio_deleted = true;
    // A call whose audio was deleted has no audio, even with its mic file still on disk.
    EXPECT_FALSE(playback::call_audio_available(call));
}

TEST(Playback, CallAudioIsPrivateToItsUser) {
    testing_support::TempDir dir;
    const auto folder = dir / "cache" / "playback";
    auto call = call_with(dir, store::CallStatus::Done);
    write_wav(call.mic_path, {}, std::vector<std::int32_t>(1600, 100));
    std::filesystem::last_write_time(call.mic_path, std::filesystem::file_time_type::clock::now() - 10s);
    ASSERT_TRUE(playback::prepare_playback_file(folder, call));
    using std::filesystem::perms;
    // Preparation created the cache folder and the playback folder below it, and both are
    // owner-only; the file is read and write for the owner alone.
    EXPECT_EQ(std::filesystem::status(dir / "cache").permissions(), perms::owner_all);
    EXPECT_EQ(std::filesystem::status(folder).permissions(), perms::owner_all);
    EXPECT_EQ(std::filesystem::status(folder / "42.wav").permissions(),
              perms::owner_read | perms::owner_write);
}
