/*
 * Checks the audio conditioner, which downmixes interleaved capture frames to mono and resamples
 * them to 16 kHz in whole chunks. The tests cover downmix averaging, chunk buffering and pending
 * counts, pass-through at 16 kHz, flush output, exact output totals, accuracy against libsoxr,
 * rejection above the track Nyquist, and debug checks on zero rates. The helpers build a linear
 * chirp, resample it once with libsoxr as a reference, and push a signal through a Conditioner
 * packet by packet before flushing it.
 */
#include "recorder_core/audio/conditioner.hpp"

#include <gtest/gtest.h>

#include <soxr.h>
#include "recorder_core/base/debug_check.hpp"

#include <cmath>
#include <numbers>
#include <vector>

using namespace recorder_core::audio;

namespace {

// A linear chirp at amplitude 0.5, whose phase is the integral of the frequency from_hz + k·t,
// hence from_hz·t + k·t²/2. It holds rate·seconds samples, for example 48000 · 3 = 144000.
std::vector<float> sweep(std::uint32_t rate, double seconds, double from_hz, double to_hz) {
    std::vector<float> out(static_cast<std::size_t>(rate * seconds));
    // The sweep rate in Hz per second. A sweep from 50 to 6000 Hz over 3 s gives about 1983 Hz/s.
    const double k = (to_hz - from_hz) / seconds;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * (from_hz * t + 0.5 * k * t * t)));
    }
    return out;
}

// libsoxr at its high quality setting, all at once. It compensates its own filter delay.
std::vector<float> soxr_resample(const std::vector<float>& in, std::uint32_t rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // Sized for the expected 16 kHz length plus 16 samples of headroom, for example 144000 at 48
    // kHz gives 48016. The resize below trims it to what soxr produced.
    std::vector<float> out(in.size() * 16000 / rate + 16);
    std::size_t done = 0;
    // One channel; the input-consumed pointer and the runtime spec are left null.
    const soxr_error_t error = soxr_oneshot(rate, 16000, 1, in.data(), in.size(), nullptr, out.data(),
                                            out.size(), &done, &io, &quality, nullptr);
    EXPECT_EQ(error, nullptr);
    out.resize(done);
    return out;
}

// Feeds the input in slices of `packet` samples, the last one possibly shorter, and collects each
// output in order. It appends whatever flush() returns last, so buffered samples are not lost.
std::vector<float> condition(Conditioner& conditioner, const std::vector<float>& in, std::size_t packet) {
    std::vector<float> out;
    for (std::size_t at = 0; at < in.size(); at += packet) {
        // The min keeps the last subspan in bounds when the size is not a multiple of packet.
        const auto ready = conditioner.process(std::span(in).subspan(at, std::min(packet, in.size() - at)));
        out.insert(out.end(), ready.begin(), ready.end());
    }
    const auto last = conditioner.flush();
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

}  // namespace

TEST(Conditioner, DownmixAveragesEachFrameInChannelOrder) {
    // Each frame is averaged: (1 + 0) / 2 = 0.5 and (0.5 + 0.25) / 2 = 0.375.
    EXPECT_EQ(downmix_to_mono(std::vector<float>{1.0f, 0.0f, 0.5f, 0.25f}, 2),
              (std::vector<float>{0.5f, 0.375f}));
    EXPECT_EQ(downmix_to_mono(std::vector<float>{0.3f, 0.6f, 0.9f, 0.4f}, 3),
              (std::vector<float>{(0.3f + 0.6f + 0.9f) / 3.0f, 0.4f}))
        << "a trailing incomplete frame is averaged over what it has";
    // With a channel count of 0, the samples come back unchanged.
    EXPECT_EQ(downmix_to_mono(std::vector<float>{0.1f, 0.2f}, 0), (std::vector<float>{0.1f, 0.2f}));
}

// A packet of 960 interleaved samples holds 480 frames. Two packets leave 960 mono frames, below
// the 1024-frame chunk, so nothing comes out. The third packet brings the total to 1440, one chunk
// of 1024 runs, and 1024 · 16000 / 48000 ≈ 341.3 gives 341 or 342 samples. That leaves 1440 − 1024
// = 416 pending.
TEST(Conditioner, StereoAt48kHzWaitsForWholeChunks) {
    Conditioner conditioner(48000, 2);
    const std::vector<float> packet(960, 0.1f);  // 480 frames
    EXPECT_TRUE(conditioner.process(packet).empty());
    EXPECT_TRUE(conditioner.process(packet).empty());
    // pending() counts mono frames after the downmix, not interleaved samples.
    EXPECT_EQ(conditioner.pending(), 960u);
    const auto third = conditioner.process(packet);
    EXPECT_GE(third.size(), 341u);
    EXPECT_LE(third.size(), 342u);
    EXPECT_EQ(conditioner.pending(), 416u);
}

TEST(Conditioner, TrackRateSourcePassesSampleForSample) {
    // At the track rate nothing is buffered, so flush has nothing left to give.
    Conditioner conditioner(16000, 1);
    const std::vector<float> packet = {0.1f, -0.2f, 0.3f};
    EXPECT_EQ(conditioner.process(packet), packet);
    EXPECT_TRUE(conditioner.flush().empty());
}

TEST(Conditioner, FlushReturnsWhatThePendingSamplesStandFor) {
    // A fresh conditioner flushes nothing. After 500 samples at 48 kHz, which is less than one
    // chunk, flush yields 500 / 3 ≈ 166.7 rounded up to 167 and empties the buffer.
    Conditioner conditioner(48000, 1);
    EXPECT_TRUE(conditioner.flush().empty());
    (void)conditioner.process(std::vector<float>(500, 0.2f));
    EXPECT_EQ(conditioner.flush().size(), 167u);
    EXPECT_EQ(conditioner.pending(), 0u);
}

TEST(Conditioner, ChunkOutputsAddUpOverALongSignal) {
    // After n chunks exactly ceil(n * 1024 * 16000 / rate) samples have come out, for any rate.
    for (const std::uint32_t rate : {48000u, 44100u, 8000u, 22050u, 96000u}) {
        Conditioner conditioner(rate, 1);
        std::size_t total = 0;
        for (int i = 0; i < 200; ++i) {
            total += conditioner.process(std::vector<float>(1024, 0.0f)).size();
        }
        // 200 chunks of 1024 give 204800 frames. At 44.1 kHz that is 204800 · 16000 / 44100 ≈
        // 74303.9, so 74304 are expected; at 8 kHz exactly 409600.
        const std::uint64_t in = 200 * 1024;
        EXPECT_EQ(total, (in * 16000 + rate - 1) / rate) << rate;
    }
}

TEST(Conditioner, AgreesWithLibsoxrOnASweep) {
    // Our output stands for the input 128 samples (half the sinc length) earlier; soxr's for the same
    // instant, so soxr is fed the sweep delayed by 128 samples. The sweep stays inside the pass band.
    for (const std::uint32_t rate : {48000u, 44100u, 8000u}) {
        // At 8 kHz top is 8000 · 0.45 · 0.95 = 3420 Hz. At 44.1 and 48 kHz the 6000 Hz cap
        // applies.
        const double top = std::min(6000.0, rate * 0.45 * 0.95);
        const std::vector<float> in = sweep(rate, 3.0, 50.0, top);
        Conditioner conditioner(rate, 1);
        // The packets hold 10 ms each: 480 samples at 48 kHz, 441 at 44.1 kHz, 80 at 8 kHz.
        const std::vector<float> ours = condition(conditioner, in, rate / 100);
        std::vector<float> delayed(128, 0.0f);
        delayed.insert(delayed.end(), in.begin(), in.end());
        const std::vector<float> oracle = soxr_resample(delayed, rate);

        // Compare away from both ends, where the two filters see different edges.
        const std::size_t from = 400;
        // Trims 400 samples from the end of the shorter output, as the 400 skipped at the start.
        const std::size_t to = std::min(ours.size(), oracle.size()) - 400;
        double error = 0.0;
        double signal = 0.0;
        float worst = 0.0f;
        for (std::size_t i = from; i < to; ++i) {
            error += std::pow(ours[i] - oracle[i], 2);
            signal += std::pow(oracle[i], 2);
            worst = std::max(worst, std::abs(ours[i] - oracle[i]));
        }
        // The ratio of reference energy to error energy in dB. 80 dB means the error energy is at
        // most 1e-8 of the signal.
        const double snr_db = 10 * std::log10(signal / error);
        EXPECT_GT(snr_db, 80.0) << rate;
        EXPECT_LT(worst, 5e-4f) << rate;
        // The total length must be within one sample of the ideal, for example 144000 at 48 kHz
        // against 48000.
        EXPECT_NEAR(static_cast<double>(ours.size()), in.size() * 16000.0 / rate, 1.0) << rate;
    }
}

TEST(Conditioner, RejectsWhatLiesAboveTheTrackNyquist) {
    // A 12 kHz tone at 48 kHz would fold to 4 kHz; the filter must remove it.
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 12000.0 * i / 48000.0));
    }
    Conditioner conditioner(48000, 1);
    const std::vector<float> out = condition(conditioner, tone, 480);
    double energy = 0.0;
    // Skips 1000 samples at each end, where the filter is starting up or draining.
    for (std::size_t i = 1000; i < out.size() - 1000; ++i) {
        energy += out[i] * out[i];
    }
    const double rms = std::sqrt(energy / static_cast<double>(out.size() - 2000));
    // The limit is the 0.5 input amplitude scaled by 1e-4.
    EXPECT_LT(rms, 0.5 * 1e-4) << "at least 80 dB down";
}

TEST(ConditionerDeathTest, ARateOfZeroIsAFaultOfTheCaller) {
    // The zero-rate checks exist only when debug_checks is on, so other builds skip the test.
    if (!recorder_core::base::debug_checks) {
        GTEST_SKIP() << "a release build does not check it";
    }
    EXPECT_DEATH(Conditioner(0, 2), "both rates above 0");
    // The resampler on its own makes the same check on its target rate.
    EXPECT_DEATH(SincResampler(48000, 0), "both rates above 0");
}
