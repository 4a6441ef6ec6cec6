/*
 * Turns the connection's record-stream listener into a `SessionWatch`: the listener, on the main
 * loop's thread, sets a flag in a `News` and wakes its condition variable, and the watch's `wait`
 * or `poll` takes that flag on the caller's thread.
 */
#include "recorder_audio/platform/pulse/pulse_session_watch.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace recorder_audio::platform::pulse {
namespace {

using Wake = platform::SessionWatch::Wake;

// What the connection's listener tells the waiting thread; the listener runs on the main loop's thread.
struct News {
    std::mutex mutex;
    std::condition_variable_any arrived;
    bool changed = false;
    bool lost = false;
};

class RecordStreamWatch final : public platform::SessionWatch {
  public:
    RecordStreamWatch(std::shared_ptr<Connection> connection, std::unique_ptr<News> news, std::uint64_t key)
        : connection_(std::move(connection)), news_(std::move(news)), key_(key) {}
    // Ends the listener before member destruction frees `news_`, so the raw pointer the listener
    // holds is never used afterwards.
    ~RecordStreamWatch() override { connection_->stop_listening(key_); }

    Wake wait(std::stop_token stop) override {
        std::unique_lock lock(news_->mutex);
        // This overload returns false when stop is requested before news arrived; otherwise the
        // predicate holds, so `take_news` has a value.
        if (!news_->arrived.wait(lock, stop, [&] { return news_->changed || news_->lost; })) {
            return Wake::Stopped;
        }
        return *take_news();
    }

    std::optional<Wake> poll() override {
        std::lock_guard lock(news_->mutex);
        return take_news();
    }

  private:
    // Under the news' mutex.
    std::optional<Wake> take_news() {
        // Lost is never cleared, so every later call reports it again.
        if (news_->lost) {
            return Wake::Lost;
        }
        // Several changes before one take collapse into a single Changed.
        if (!std::exchange(news_->changed, false)) {
            return std::nullopt;
        }
        return Wake::Changed;
    }

    std::shared_ptr<Connection> connection_;
    std::unique_ptr<News> news_;  // outlives the listener, which `stop_listening` ends
    std::uint64_t key_;
};

}  // namespace

Result<std::unique_ptr<platform::SessionWatch>> watch_record_streams(std::shared_ptr<Connection> connection) {
    auto news = std::make_unique<News>();
    auto key = connection->listen_to_record_streams([news = news.get()](bool lost) {
        {
            std::lock_guard lock(news->mutex);
            (lost ? news->lost : news->changed) = true;
        }
        news->arrived.notify_all();
    });
    // On failure no listener was added, and `news` is freed here.
    if (!key) {
        return std::unexpected(key.error());
    }
    return std::make_unique<RecordStreamWatch>(std::move(connection), std::move(news), *key);
}

}  // namespace recorder_audio::platform::pulse
