#pragma once
// The capture source: delivers the samples of one audio endpoint to a consumer on a capture thread of its
// own.
//
// Threading contract: `start`, `stop`, `failure` and the destructor are called from the owner's threads and
// are not safe against each other; the owner serialises them. `start` blocks until the stream runs or has
// failed to open (as long as the audio system needs); `stop` returns within about 2 s. The consumer runs on
// the capture thread only, never twice at once; whatever it shares with other threads it protects itself.
#include "recorder_audio/audio_error.hpp"
#include "recorder_audio/stream_format.hpp"
#include "recorder_core/runtime/clock.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace recorder_audio {

namespace platform {
class AudioSystem;
}

// Receives interleaved 32-bit float samples (frames × channels values, never an empty span). Moved to the
// capture thread by `start` and released there when the capture ends (or by `start` when no thread ran).
using Consumer = std::move_only_function<void(std::span<const float>)>;

class CaptureSource {
  public:
    virtual ~CaptureSource() = default;  // implementations stop a running capture first

    // Stops a capture that still belongs to this source, then opens the endpoint on a new capture thread.
    // The consumer is given up in every case. Returns the format the samples arrive in.
    virtual std::expected<StreamFormat, AudioError> start(Consumer consumer) = 0;
    // Stops the capture if one runs; a second call, or one without a capture, does nothing.
    virtual void stop() = 0;
    // Why the capture ended by itself, or why it delivers nothing while it waits for its lost audio server
    // longer than the first wait allows (withdrawn when the server answers and the capture goes on). Nothing
    // without a capture, while it runs, or after a stop was requested.
    virtual std::optional<std::string> failure() = 0;
};

// The user's microphone: the given endpoint id, or the default capture endpoint for calls. Opens nothing yet.
std::unique_ptr<CaptureSource> microphone_source(std::optional<std::string> device_id);
// What the other side says: the loopback of the given output endpoint, or of the default output for calls.
std::unique_ptr<CaptureSource> output_source(std::optional<std::string> device_id);

// The same on a given audio system (tests pass a scripted one) and clock, which times the statistics and the
// wait for an audio server that restarts (tests drive their own). The source keeps both alive.
std::unique_ptr<CaptureSource> microphone_source(
    std::shared_ptr<platform::AudioSystem> system, std::optional<std::string> device_id,
    std::shared_ptr<recorder_core::runtime::Clock> clock = recorder_core::runtime::monotonic_clock());
std::unique_ptr<CaptureSource> output_source(
    std::shared_ptr<platform::AudioSystem> system, std::optional<std::string> device_id,
    std::shared_ptr<recorder_core::runtime::Clock> clock = recorder_core::runtime::monotonic_clock());

}  // namespace recorder_audio
