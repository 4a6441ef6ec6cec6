/*
 * Makes call rows dated back from a given "now", each with two short tone files, for tests.
 * add_back_dated_call inserts the row, writes the mic and output tracks, then applies whichever of
 * the end time, transcription time, audio-deleted mark and status the description asks for, and
 * reads the stored row back.
 */
#include "support/back_dated_calls.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/wav_files.hpp"

namespace testing_support {

using recorder_core::date_time::DateTime;
using recorder_core::store::CallRecord;

namespace {

// Subtracts the span from the instant and converts the result to local time, so each back-dated
// time carries the local offset that applied at that moment.
DateTime ago(const DateTime& now, std::chrono::nanoseconds span) {
    return recorder_core::date_time::to_local(now.instant - span);
}

void write_tone(const std::filesystem::path& path, double frequency) {
    // 16000 samples at 16000 per second make one second of sine at amplitude 3000; the mic gets
    // 440 Hz and the output 660 Hz, so the two tracks differ.
    std::vector<std::int32_t> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int32_t>(3000 * std::sin(2 * std::numbers::pi * frequency * i / 16000));
    }
    std::filesystem::create_directories(path.parent_path());
    write_wav(path, WavFormat{}, samples);
}

}  // namespace

CallRecord add_back_dated_call(recorder_core::store::Store& store, const std::filesystem::path& recordings,
                               const DateTime& now, const BackDatedCall& call) {
    const auto id = store.insert_call(call.app, ago(now, call.started_ago), {}, {}).value();
    const auto mic = recordings / fmt::format("{}-mic.wav", id);
    const auto out = recordings / fmt::format("{}-out.wav", id);
    write_tone(mic, 440);
    write_tone(out, 660);
    EXPECT_TRUE(store.set_paths(id, mic, out).has_value());
    if (call.ended_ago) {
        EXPECT_TRUE(store.set_ended_at(id, ago(now, *call.ended_ago)).has_value());
    }
    if (call.transcribed_ago) {
        EXPECT_TRUE(store.set_transcribed_at(id, ago(now, *call.transcribed_ago)).has_value());
    }
    if (call.audio_deleted) {
        EXPECT_TRUE(store.mark_audio_deleted(id).has_value());
    }
    // Only a failed call gets an error text; every other status is stored without one.
    std::optional<std::string> error;
    if (call.status == recorder_core::store::CallStatus::Failed) {
        error = "Transkription fehlgeschlagen";
    }
    EXPECT_TRUE(store.set_status(id, call.status, error).has_value());
    // The outer value() is the lookup's result and the inner one the optional row; both must be
    // present, since the call was just inserted.
    return store.call_by_id(id).value().value();
}

}  // namespace testing_support
