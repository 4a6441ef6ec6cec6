#include "recorder_core/runtime/detached_thread.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace recorder_core::runtime {

void name_this_thread(std::string_view name) {
    // The kernel refuses a name longer than 15 bytes outright, so it is cut here.
    pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

std::expected<void, std::string> start_detached_thread(std::string name, std::function<void()> body) {
    try {
        std::thread([name = std::move(name), body = std::move(body)] {
            name_this_thread(name);
            body();
        }).detach();
        return {};
    } catch (const std::system_error& error) {
        return std::unexpected(error.what());
    }
}

}  // namespace recorder_core::runtime
