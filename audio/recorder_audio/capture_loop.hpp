#pragma once
// The capture loop: the body a capture source runs on its capture thread. It opens the endpoint, replies with
// the stream's format, hands every packet to the consumer right after reading it, writes statistics about
// every 10 s, and reopens the default endpoint at the old format: once per thread after its device went away
// while its audio server ran, and after every loss of the audio server once it answers again, however long
// that takes (a wait over 30 s is reported as an outage meanwhile). Time is `clock`'s.
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/capture_thread.hpp"
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_core/runtime/clock.hpp"

#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace recorder_audio::capture {

enum class Kind { Mic, Out };

// "mic" or "out".
std::string_view label(Kind kind);

// Why a capture that still runs delivers nothing: reported while it waits for its lost audio server longer
// than the first wait allows, withdrawn when the server answers again. Written by the capture thread, read
// by the source's owner.
class Outage {
  public:
    void report(std::string reason);
    void withdraw();
    std::optional<std::string> reason() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> reason_;
};

std::expected<void, std::string> capture_loop(platform::AudioSystem& system,
                                              recorder_core::runtime::Clock& clock, Kind kind,
                                              std::optional<std::string> device_id, std::stop_token stop,
                                              capture_thread::ReplySender& reply, Consumer consumer,
                                              Outage& outage);

}  // namespace recorder_audio::capture
