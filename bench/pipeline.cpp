// Wall time of one transcription run of a 10-minute call (two 16 kHz speech tracks, 1500 words each) against
// the local DeepScript stand-in answering at once, from the start of `process_call` to "done", split into its
// phases: conversion of both tracks, the two uploads, the remote waits and fetches, the deletions, and
// merging plus storing the transcript. Median of 5 runs.
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "recorder_core/base/logging.hpp"
#include "recorder_core/pipeline/pipeline.hpp"
#include "recorder_core/transcribe/deepscript/deepscript_client.hpp"
#include "support/integration/fake_deepscript.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace recorder_core;
using namespace recorder_core::base;
using namespace recorder_core::runtime;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using transcribe::TranscribeOptions;
using transcribe::deepscript::DeepScriptError;
using transcript::Word;

constexpr int runs = 5;
constexpr int words_per_track = 1500;

// Notes when the pipeline's operations on the service begin and end.
class TimedTranscriber final : public transcribe::Transcriber {
  public:
    // Forwards each operation to `inner` and stamps the time it ends, plus the start of the first
    // submit.
    explicit TimedTranscriber(transcribe::Transcriber& inner) : inner_(inner) {}

    std::expected<std::string, DeepScriptError> submit(const std::filesystem::path& audio,
                                                       const TranscribeOptions& options,
                                                       std::stop_token stop) override {
        // Stamped before forwarding and only once, so it marks the start of the first upload. The
        // end stamps are overwritten on every call, so they hold the latest finish, and with
        // overlapped uploads the upload phase runs from the first start to the last end.
        note(first_submit, true);
        auto result = inner_.submit(audio, options, stop);
        note(last_submit_end, false);
        return result;
    }
    std::expected<std::vector<Word>, DeepScriptError> wait(const std::string& id,
                                                           std::stop_token stop) override {
        auto result = inner_.wait(id, stop);
        note(last_wait_end, false);
        return result;
    }
    std::expected<void, DeepScriptError> delete_job(const std::string& id, std::stop_token stop) override {
        auto result = inner_.delete_job(id, stop);
        note(last_delete_end, false);
        return result;
    }

    // A default time_point means not noted yet. main reads these after process_call has returned.
    Steady::time_point first_submit{}, last_submit_end{}, last_wait_end{}, last_delete_end{};

  private:
    // Guarded by the mutex because the uploads of the two tracks can overlap and stamp at the same
    // time.
    void note(Steady::time_point& slot, bool first_only) {
        std::lock_guard lock(mutex_);
        if (!first_only || slot == Steady::time_point{}) {
            slot = Steady::now();
        }
    }
    transcribe::Transcriber& inner_;
    std::mutex mutex_;
};

// The moment the pipeline logged that the transcript is stored.
class TranscribedSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Overwritten by each message that contains "transcribed", so it holds the latest one.
    Steady::time_point at{};

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // A plain substring search in the message text, without its level or time prefix.
        if (std::string_view(msg.payload.data(), msg.payload.size()).find("transcribed") !=
            std::string_view::npos) {
            at = Steady::now();
        }
    }
    void flush_() override {}
};

// Builds 1500 words, 0.4 s apart and each 0.3 s long. The remote list is shifted by 0.2 s so the
// two tracks interleave, and its speaker switches every ten words: i 0–9 are "A", and i = 10 gives
// (10/10)%2 = 1, so "B". The last remote word, i = 1499, runs from 599.8 s to 600.1 s, at the end
// of the 600 s track.
nlohmann::json words(bool remote) {
    auto list = nlohmann::json::array();
    for (int i = 0; i < words_per_track; ++i) {
        const double start = 0.4 * i + (remote ? 0.2 : 0.0);
        nlohmann::json word = {{"word", "Wort" + std::to_string(i)}, {"start", start}, {"end", start + 0.3}};
        if (remote) {
            word["speaker"] = (i / 10) % 2 ? "B" : "A";
        }
        list.push_back(word);
    }
    return list;
}

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Takes the vector by value and sorts that copy; with five runs, index 2 is the middle.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    testing_support::TempDir dir;
    const auto speech = (dir / "speech.wav").string();
    const auto track = (dir / "track.wav").string();
    // One shell line: sox runs only if espeak-ng succeeded.
    if (std::system(
            ("espeak-ng -w " + speech +
             " 'Guten Tag, hier spricht die Gegenseite. Wir besprechen heute die Lieferung, die Preise und "
             "den Termin für das nächste Treffen.' && sox " +
             speech + " -r 16000 -c 1 -b 16 " + track + " repeat 200 trim 0 600")
                .c_str()) != 0) {
        std::fprintf(stderr, "cannot make the test track (espeak-ng, sox)\n");
        return 1;
    }

    testing_support::FakeDeepScript service;
    nlohmann::json table;
    for (int id = 1; id <= runs; ++id) {
        table[std::to_string(id) + "-mic.flac"] = {{"statuses", {"completed"}}, {"words", words(false)}};
        table[std::to_string(id) + "-out.flac"] = {{"statuses", {"completed"}}, {"words", words(true)}};
    }
    service.jobs(table);
    auto store = store::open_store(dir / "calls.sqlite").value();
    runtime::Executor executor;
    transcribe::deepscript::DeepScriptClient client(http::build_http_clients({.total = 60s, .connect = 20s}),
                                                    service.api_key(), service.base_url(), monotonic_clock());
    auto sink = std::make_shared<TranscribedSink>();
    logging::add_sink(sink);
    const TranscribeOptions options{
        .language = "de", .model = "premium", .vocabulary = {}, .single_speaker = false};

    std::vector<double> total, conversion, upload, remote, deletion, merge, finish;
    for (int i = 0; i < runs; ++i) {
        // The same file serves as both tracks of the call.
        auto id = store.insert_call("teams.exe", date_time::now_local(), track, track).value();
        (void)store.complete_recording(id, date_time::now_local(), false);
        // A new wrapper for each run, so first_submit starts empty and the first-only stamp is
        // taken again.
        TimedTranscriber timed(client);
        const auto begin = Steady::now();
        auto result = pipeline::process_call(executor, store, timed, options, dir / "upload", id);
        const auto end = Steady::now();
        if (!result) {
            std::fprintf(stderr, "run %d failed: %s\n", i, result.error().display().c_str());
            return 1;
        }
        total.push_back(seconds(end - begin));
        // The phases are differences of consecutive stamps, so they add up to end − begin:
        // conversion + upload + wait + deletion + merge + finish = total.
        conversion.push_back(seconds(timed.first_submit - begin));
        upload.push_back(seconds(timed.last_submit_end - timed.first_submit));
        remote.push_back(seconds(timed.last_wait_end - timed.last_submit_end));
        deletion.push_back(seconds(timed.last_delete_end - timed.last_wait_end));
        merge.push_back(seconds(sink->at - timed.last_delete_end));
        finish.push_back(seconds(end - sink->at));
    }
    // Taken off the logger once the runs are done, before the figures print.
    logging::remove_sink(sink);

    std::printf(
        "process_call of a 600 s call (2 tracks, %d words each), stand-in answering at once, median of %d\n",
        words_per_track, runs);
    std::printf("  total                     %7.3f s\n", median(total));
    std::printf("  conversion (both tracks)  %7.3f s\n", median(conversion));
    std::printf("  upload (both, overlapped) %7.3f s\n", median(upload));
    std::printf("  wait and fetch            %7.3f s\n", median(remote));
    std::printf("  delete jobs               %7.3f s\n", median(deletion));
    std::printf("  merge and store           %7.3f s\n", median(merge));
    std::printf("  files removed, done       %7.3f s\n", median(finish));
    return 0;
}
