#pragma once
// The call-detection loop: once a second it lists the microphone sessions, logs the list when it changed,
// feeds it to the detector and turns the detector's events into recordings (a detected start, the finish of
// a detected call). It runs from start-up until the process exits; every failure of a tick is logged and the
// next tick comes as usual.
//
// While no microphone session exists and the detector follows nothing, a tick could only repeat the last one:
// the loop then sleeps until the audio system tells of a changed capture stream and ticks at once. While a
// session exists it ticks every second, but lists the sessions anew only when the audio system told of a
// change since the latest listing: else the same programs hold the microphones as then. Where the audio
// system cannot tell (or stops telling), it ticks every second and lists at every tick.
//
// While the audio server does not answer (it restarts, or is gone), nobody can tell whether the call's
// program still holds the microphone: the call is held until the server answers again, and the end delay
// counts from then, so that a server away longer than the end delay does not split one call into two. A
// server that never answers again leaves the call to the program's end, which stops it and keeps its tracks.
//
// A detected call that is refused only because the device test holds the audio devices is not given up: the
// loop keeps it and starts its recording at the first tick after the test has ended, while the detector
// still follows the call. Every other refusal suppresses the detector until the program leaves the
// microphone.
//
// Threading: the loop runs on the "call-detection" thread alone; it holds no lock of its own, and the state's
// locks only inside the state's operations.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "quillmoor_lib/state/app_handle.hpp"
#include "recorder_audio/sessions.hpp"
#include "recorder_core/detect/detector.hpp"

namespace quillmoor_lib::recording {

// What the loop remembers from one tick to the next.
struct DetectionLoop {
    std::string sessions_text;                                  // the latest logged session list
    std::optional<recorder_core::detect::CallStarted> waiting;  // a call waiting for the device test's end
    bool server_away = false;                                   // the latest listing found no audio server
    recorder_audio::KnownPrograms programs;                     // the programs of the latest listing
    std::optional<std::vector<recorder_core::detect::AudioSession>> sessions;  // of the latest listing
};

// Whether a tick lists the sessions: `anew`, or `unchanged` when the audio system told of no change since the
// latest listing, which it then takes again.
enum class Listing { anew, unchanged };

// Starts the thread "call-detection" (never joined); a thread that cannot be created is logged at Error
// "could not start call detection: {}" and the program goes on without detection.
void start_detection(const state::AppHandle& app);

// Forever (until `stop`): a 1 s pause through the handle's clock, or the wait for a changed capture stream
// while at rest, then a tick.
void run_detection_thread(const state::AppHandle& app, std::stop_token stop = {});

// One tick.
void detection_tick(const state::AppHandle& app, DetectionLoop& loop, Listing listing = Listing::anew);

}  // namespace quillmoor_lib::recording
