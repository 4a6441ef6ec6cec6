#pragma once
// The logging facade: one spdlog logger per target, named exactly as the module path of the writing code
// ("recorder_core::store"). Every logger writes into one shared fan-out sink, so sinks added later (the log
// file, a test's capture sink) see the records of loggers created earlier.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace recorder_core::base::logging {

// The logger for `target`, created on first use. Thread-safe; the pointer stays valid for the process.
std::shared_ptr<spdlog::logger> get(std::string_view target);

void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace recorder_core::base::logging
