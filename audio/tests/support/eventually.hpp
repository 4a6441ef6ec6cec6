#pragma once
#include <chrono>
#include <thread>

namespace audio_testing {

// Polls `condition` every 10 ms for at most `limit`; true once it held. The limit only catches a hang: a
// test waits for the event it needs, however long a busy machine takes to bring it.
template <typename Condition>
bool eventually(const Condition& condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    for (auto waited = std::chrono::milliseconds(0); waited < limit;
         waited += std::chrono::milliseconds(10)) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace audio_testing
