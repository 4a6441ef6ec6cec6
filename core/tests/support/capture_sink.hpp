#pragma once
// Collects the log records written while it is attached, so that a test can assert exact log lines.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct LogRecord {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;

    friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

class CaptureSink {
  public:
    CaptureSink();
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::vector<LogRecord> records() const;
    // The messages of `target` at `level`, in order.
    std::vector<std::string> messages(std::string_view target, spdlog::level::level_enum level) const;
    // Every record as one text, for "this secret appears nowhere" checks.
    std::string all_text() const;
    void clear();

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace testing_support
