#pragma once
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "recorder_audio/platform/audio_system.hpp"

namespace audio_testing {

// The session watch's next wake, or `Stopped` when none came within 10 s (a bound that only catches a hang).
inline recorder_audio::platform::SessionWatch::Wake next_wake(recorder_audio::platform::SessionWatch& watch) {
    std::stop_source give_up;
    std::jthread timer([&give_up](std::stop_token done) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        if (!never.wait_for(lock, done, std::chrono::seconds(10), [] { return false; })) {
            give_up.request_stop();
        }
    });
    return watch.wait(give_up.get_token());
}

}  // namespace audio_testing
