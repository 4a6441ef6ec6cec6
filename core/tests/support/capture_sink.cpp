/*
 * Attaches an spdlog sink to the program's logging for as long as a CaptureSink lives. The sink
 * keeps every record it receives as level, logger name and message. Readers get a copy of the list
 * taken under the sink's mutex, so they can read while other threads are logging.
 */
#include "support/capture_sink.hpp"

#include <spdlog/sinks/base_sink.h>

#include <mutex>

#include "recorder_core/base/logging.hpp"

namespace testing_support {

class CaptureSink::Sink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<LogRecord> records() {
        // base_sink holds this same mutex while it calls sink_it_, so a read or clear cannot
        // overlap a write.
        std::lock_guard lock(this->mutex_);
        return records_;
    }
    void clear() {
        std::lock_guard lock(this->mutex_);
        records_.clear();
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is the unformatted message, with no pattern, level or time added. The logger
        // name becomes the record's target.
        records_.push_back(LogRecord{msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                     std::string(msg.payload.begin(), msg.payload.end())});
    }
    // Records go straight into memory, so there is nothing to flush.
    void flush_() override {}

  private:
    std::vector<LogRecord> records_;
};

CaptureSink::CaptureSink() : sink_(std::make_shared<Sink>()) {
    recorder_core::base::logging::add_sink(sink_);
}

CaptureSink::~CaptureSink() {
    // Detaches the same shared sink, and the collected records are dropped with it.
    recorder_core::base::logging::remove_sink(sink_);
}

std::vector<LogRecord> CaptureSink::records() const {
    return sink_->records();
}

std::vector<std::string> CaptureSink::messages(std::string_view target,
                                               spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (auto& record : sink_->records()) {
        // The target must match the logger name exactly, and the level must be equal, not merely
        // at or above.
        if (record.target == target && record.level == level) {
            out.push_back(record.message);
        }
    }
    return out;
}

std::string CaptureSink::all_text() const {
    std::string out;
    for (auto& record : sink_->records()) {
        // Each record becomes one line of the form "target: message".
        out += record.target + ": " + record.message + "\n";
    }
    return out;
}

void CaptureSink::clear() {
    sink_->clear();
}

}  // namespace testing_support
