#pragma once
// Runs a listing on a short-lived thread of its own, so that the thread's audio-system setup never depends on
// the caller's, and waits for it. A listing never fails: when the thread cannot be created or its work
// throws, the answer is `fallback`.
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace recorder_audio {

template <typename Work, typename T = std::invoke_result_t<Work>>
T run_on_fresh_thread(Work work, T fallback) {
    std::optional<T> answer;
    try {
        std::jthread thread([&] {
            try {
                answer.emplace(work());
            } catch (...) {
            }
        });
    } catch (const std::system_error&) {
    }
    return answer ? std::move(*answer) : std::move(fallback);
}

}  // namespace recorder_audio
