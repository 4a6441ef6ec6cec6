// FLAC conversion of a 10-minute track (16 kHz mono speech) against the flac command at "-5 -b 4096" on the
// same file in the same run. The track is made of espeak-ng speech, resampled and repeated by sox.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "recorder_core/audio/flac/flac_conversion.hpp"

namespace {

// Kept equal to the length that the sox command below trims the track to; it only turns the
// measured times into realtime factors, so changing one without the other misstates them.
constexpr double track_seconds = 600.0;

// Returns the shell's status, which is nonzero when the command fails or cannot be found.
int run(const std::string& command) {
    return std::system(command.c_str());
}

// Times the body five times and takes the middle of the sorted times, so one slow run (a cold
// cache, say) does not move the figure: 0.9, 1.0, 1.0, 1.1, 3.0 gives 1.0. Index 2 holds only
// while the loop runs five times.
double median_seconds(const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

}  // namespace

int main() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quillmoor-bench-flac";
    std::filesystem::create_directories(dir);
    const std::string speech = (dir / "speech.wav").string();
    const std::string track = (dir / "track.wav").string();
    // espeak-ng writes a short spoken text, and sox turns it into 16 kHz mono 16-bit, repeats it
    // 200 times and cuts it to 600 s. If either command fails, the run ends before anything is
    // timed.
    if (run("espeak-ng -w " + speech +
            " 'Guten Tag, hier spricht die Gegenseite. Wir besprechen heute die Lieferung, die Preise und "
            "den "
            "Termin für das nächste Treffen. Können Sie mich gut hören? Ja, sehr gut, danke.'") != 0 ||
        run("sox " + speech + " -r 16000 -c 1 -b 16 " + track + " repeat 200 trim 0 600") != 0) {
        std::fprintf(stderr, "cannot make the test track (espeak-ng, sox)\n");
        return 1;
    }

    const auto ours_out = dir / "ours.flac";
    bool ok = true;
    // After one failed conversion, `ok && …` skips the ones that remain, and the failure is
    // reported before any figure prints.
    const double ours = median_seconds(
        [&] { ok = ok && recorder_core::audio::flac::convert_wav_to_flac(track, ours_out).has_value(); });
    // -f lets each of the five runs overwrite the same output file, and -s keeps the command
    // quiet.
    const std::string command = "flac -5 -b 4096 -s -f -o " + (dir / "command.flac").string() + " " + track;
    const double peer = median_seconds([&] { ok = ok && run(command) == 0; });
    if (!ok) {
        std::fprintf(stderr, "a conversion failed\n");
        return 1;
    }

    std::printf("FLAC of a %.0f s 16 kHz mono speech track, median of 5 runs\n", track_seconds);
    std::printf("  ours (libFLAC++, one thread): %6.3f s = %6.0fx realtime, %ju bytes\n", ours,
                track_seconds / ours, static_cast<std::uintmax_t>(std::filesystem::file_size(ours_out)));
    std::printf("  flac -5 -b 4096:              %6.3f s = %6.0fx realtime, %ju bytes\n", peer,
                track_seconds / peer,
                static_cast<std::uintmax_t>(std::filesystem::file_size(dir / "command.flac")));
    std::printf("  time ours / flac command: %.2fx (goal <= 2x); realtime goal >= 1000x\n", ours / peer);
    // Reached only on success; the early returns leave the directory in place.
    std::filesystem::remove_all(dir);
}
