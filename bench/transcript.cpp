// Transcript speed on a two-hour call: both tracks' words (about 20 000 each) through merge_track_words, and
// the call's detail built from the stored call (rows read from a real database, then the read model). Prints
// the median of several runs in milliseconds; both should stay well under 50 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "recorder_core/read_models/call_read_models.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/transcript/transcript_assembly.hpp"

namespace {

using namespace recorder_core;
using transcript::Word;

// Two hours; every track is scaled to end exactly there.
constexpr double call_seconds = 2 * 3600.0;
constexpr std::size_t words_per_track = 20'000;

// How output-track words get speaker labels: none, one voice per turn, or a new voice drawn for
// each word.
enum class Voices { None, PerTurn, PerWord };

// Speech in turns: runs of words a few tenths of a second apart, separated by pauses of a few seconds. On the
// output track each turn (or, at worst, each word) belongs to one of four voices, or carries no label.
std::vector<Word> track(unsigned seed, Voices voices) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> word_length(0.15, 0.5), word_gap(0.0, 0.3), pause(2.0, 8.0);
    // voice draws 0 to 4, and 4 means no label, so about one turn (or word) in five is left
    // unlabelled.
    std::uniform_int_distribution<int> turn_words(3, 30), voice(0, 4);
    const char* vocabulary[] = {"also", "genau", "das",    "Angebot", "schicken",
                                "wir",  "Ihnen", "morgen", "gerne"};
    std::vector<Word> words;
    words.reserve(words_per_track);
    double time = 0.5;
    while (words.size() < words_per_track) {
        int turn = turn_words(random);
        int who = voice(random);
        // The second bound stops mid-turn once the track is full, so every track has exactly
        // words_per_track words.
        for (int i = 0; i < turn && words.size() < words_per_track; ++i) {
            double start = time, end = start + word_length(random);
            std::optional<std::string> label;
            if (voices == Voices::PerWord) {
                who = voice(random);
            }
            if (voices != Voices::None && who < 4) {
                label = "speaker_" + std::to_string(who);
            }
            // words.size() % 9 cycles through the nine words in order, so the text is the same for
            // every seed and only the timing and labels vary.
            words.push_back(Word{vocabulary[words.size() % 9], start, end, label});
            time = end + word_gap(random);
        }
        time += pause(random);
    }
    // Stretched or squeezed to the call's length.
    double scale = call_seconds / words.back().end;
    for (auto& word : words) {
        word.start *= scale;
        word.end *= scale;
    }
    return words;
}

// Runs nine times and returns times[4], the fifth fastest, so one slow run such as a cold first
// one does not move the result.
double median_ms(const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        auto begin = std::chrono::steady_clock::now();
        run();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Any store error ends the benchmark with status 1, because the later timings would measure
// nothing.
void fail(const store::StoreError& error) {
    std::fprintf(stderr, "store: %s\n", error.display().c_str());
    std::exit(1);
}

template <typename T>
T must(store::StoreResult<T> result) {
    if (!result) {
        fail(result.error());
    }
    // Moves the value out of the result, which is only reached when the result holds one.
    return std::move(result).value();
}

void must(store::StoreResult<void> result) {
    if (!result) {
        fail(result.error());
    }
}

void run(const char* name, const std::vector<Word>& mic, const std::vector<Word>& out,
         const std::filesystem::path& database) {
    std::printf("%s:\n", name);
    std::vector<transcript::Segment> segments;
    // Each run assigns segments, so the segments of the last run are the ones stored below.
    double assembly = median_ms([&] { segments = transcript::merge_track_words(mic, out); });
    std::printf("  merge_track_words: %zu + %zu words over %.0f s -> %zu segments: %.2f ms\n", mic.size(),
                out.size(), std::max(mic.back().end, out.back().end), segments.size(), assembly);

    auto calls = must(store::open_store(database));
    auto id = must(calls.insert_call("teams.exe", date_time::now_local(), "", ""));
    must(calls.complete_recording(id, date_time::now_local(), false));
    must(calls.replace_segments(id, segments));
    // A stored name and a merge mean the names and merges loaded below are not empty.
    must(calls.set_speaker_name(id, "remote:1", "Frau Ast"));
    must(calls.merge_speaker(id, "remote:4", "remote:2"));

    read_models::CallDetail detail;
    // Times reading the call, segments, names and merges plus building. build_only below times the
    // building alone from rows read once, so the difference is the cost of reading.
    double from_store = median_ms([&] {
        auto call = must(calls.call_by_id(id)).value();
        detail = read_models::build_call_detail(
            call, must(calls.load_segments(id)), must(calls.load_speaker_names(id)),
            must(calls.load_speaker_merges(id)), "https://crm.test/", "de");
    });
    auto call = must(calls.call_by_id(id)).value();
    auto stored = must(calls.load_segments(id));
    auto names = must(calls.load_speaker_names(id));
    auto merges = must(calls.load_speaker_merges(id));
    double build_only = median_ms([&] {
        detail = read_models::build_call_detail(call, stored, names, merges, "https://crm.test/", "de");
    });
    std::string json;
    // Times turning the last built detail into text; json keeps the last run's text for its size.
    double to_text = median_ms([&] { json = read_models::json_text(detail); });
    std::printf(
        "  CallDetail from the stored call (%zu stored -> %zu shown segments): %.2f ms including reading "
        "the rows, %.2f ms building alone\n",
        stored.size(), detail.segments.size(), from_store, build_only);
    std::printf("  its compact JSON text (%zu bytes): %.2f ms\n", json.size(), to_text);
}

}  // namespace

int main() {
    // The pid in the folder name keeps concurrent runs apart, and remove_all at the end deletes
    // both databases.
    auto folder = std::filesystem::temp_directory_path() / ("bench_transcript." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Both runs use the same mic track (seed 1) and output seed 2, so they differ only in how the
    // output track is labelled.
    run("two hours, speakers taking turns", track(1, Voices::None), track(2, Voices::PerTurn),
        folder / "turns.sqlite");
    run("two hours, the remote voice changing on every word", track(1, Voices::None),
        track(2, Voices::PerWord), folder / "per-word.sqlite");
    std::filesystem::remove_all(folder);
    return 0;
}
