#include "recorder_core/base/logging.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <map>

namespace recorder_core::logging {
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
    if (auto found = reg.loggers.find(target); found != reg.loggers.end()) {
        return found->second;
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.fan_out);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::warn);
    reg.loggers.emplace(std::string(target), logger);
    return logger;
}

void add_sink(spdlog::sink_ptr sink) { registry().fan_out->add_sink(std::move(sink)); }

void remove_sink(const spdlog::sink_ptr& sink) { registry().fan_out->remove_sink(sink); }

class CaptureSink::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Record> records() {
        std::lock_guard lock(this->mutex_);
        return records_;
    }
    void clear() {
        std::lock_guard lock(this->mutex_);
        records_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        records_.push_back(Record{msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                  std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

private:
    std::vector<Record> records_;
};

CaptureSink::CaptureSink() : sink_(std::make_shared<Sink>()) { add_sink(sink_); }

CaptureSink::~CaptureSink() { remove_sink(sink_); }

std::vector<Record> CaptureSink::records() const { return sink_->records(); }

std::vector<std::string> CaptureSink::messages(std::string_view target, spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (auto& record : sink_->records()) {
        if (record.target == target && record.level == level) {
            out.push_back(record.message);
        }
    }
    return out;
}

std::string CaptureSink::all_text() const {
    std::string out;
    for (auto& record : sink_->records()) {
        out += record.target + ": " + record.message + "\n";
    }
    return out;
}

void CaptureSink::clear() { sink_->clear(); }

}  // namespace recorder_core::logging
