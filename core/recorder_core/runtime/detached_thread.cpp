#include "recorder_core/runtime/detached_thread.hpp"

#include <system_error>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace recorder_core::runtime {

std::expected<void, std::string> start_detached_thread(std::string name, std::function<void()> body) {
    try {
        std::thread([name = std::move(name), body = std::move(body)] {
#if defined(__linux__)
            // The kernel keeps 15 bytes and refuses a longer name outright.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
            body();
        }).detach();
        return {};
    } catch (const std::system_error& error) {
        return std::unexpected(error.what());
    }
}

}  // namespace recorder_core::runtime
