#pragma once
// The logging facade: one spdlog logger per target, named exactly as the module path of the writing code
// ("recorder_core::store"). Every logger writes into one shared fan-out sink, so sinks added later (the log
// file, a test's CaptureSink) see the records of loggers created earlier.
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace recorder_core::logging {

// The logger for `target`, created on first use. Thread-safe; the pointer stays valid for the process.
std::shared_ptr<spdlog::logger> get(std::string_view target);

void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

struct Record {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;

    friend bool operator==(const Record&, const Record&) = default;
};

// Collects every record written while it is attached; tests assert exact log lines with it.
class CaptureSink {
public:
    CaptureSink();
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::vector<Record> records() const;
    // The messages of `target` at `level`, in order.
    std::vector<std::string> messages(std::string_view target, spdlog::level::level_enum level) const;
    // Every record as one text, for "this secret appears nowhere" checks.
    std::string all_text() const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace recorder_core::logging
