#pragma once
// The capture sessions watched through the server's record-stream events: every created, changed or removed
// record stream (on any source, monitors too) is news, since the sessions are made of them.
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_audio/platform/pulse/pulse_connection.hpp"

#include <memory>

namespace recorder_audio::platform::pulse {

// Blocks until the server answered.
Result<std::unique_ptr<platform::SessionWatch>> watch_record_streams(std::shared_ptr<Connection> connection);

}  // namespace recorder_audio::platform::pulse
