/*
 * Keeps one process-wide map from target name to spdlog logger, behind a mutex. Every logger
 * writes into the same distributing sink, so a sink added or removed later changes the output of
 * all loggers.
 */
#include "recorder_core/base/logging.hpp"

#include <spdlog/sinks/dist_sink.h>

#include <map>
#include <mutex>

namespace recorder_core::base::logging {
namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    static Registry* instance = new Registry;  // never destroyed: loggers may be used during static teardown
    return *instance;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // std::less<> lets the map be searched with the string_view directly, without building a
    // string.
    if (auto found = reg.loggers.find(target); found != reg.loggers.end()) {
        return found->second;
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.fan_out);
    // The logger passes every level, so filtering is left to the sinks. A warning or anything
    // worse is flushed at once.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::warn);
    reg.loggers.emplace(std::string(target), logger);
    return logger;
}

// The registry lock is not taken here, because dist_sink_mt guards its own list of sinks.
void add_sink(spdlog::sink_ptr sink) {
    registry().fan_out->add_sink(std::move(sink));
}

void remove_sink(const spdlog::sink_ptr& sink) {
    registry().fan_out->remove_sink(sink);
}

}  // namespace recorder_core::base::logging
