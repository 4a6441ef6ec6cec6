/*
 * Implements a scripted fake of the platform audio system for tests, driven by plain data in
 * FakeAudioSystem. Enumerators and endpoints copy the scripted endpoint data when they are made,
 * and an open hands each new FakeStream the next queued script of its endpoint. A FakeStream turns
 * one packet readable per wait, then reports the scripted error or idles. Session watches share
 * one WatchNews with the system: announcements and losses bump counters under its mutex and notify
 * its condition variable, and each watch compares them with the counts it last saw.
 */
#include "recorder_audio/platform/fake/fake_audio_system.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

namespace recorder_audio::platform::fake {
namespace {

using platform::Result;

// Every scripted failure uses the code as the error value and puts it in the message, so tests can
// match either.
PlatformError fake_error(std::int32_t code) {
    return {code, "fake error " + std::to_string(code)};
}

class FakeStream final : public platform::CaptureStream {
  public:
    FakeStream(StreamScript script, StreamFormat format) : script_(std::move(script)), format_(format) {}

    // With an error scripted after the packets, an exhausted stream returns at once instead of
    // sleeping, so the next size query reports the error without a timeout.
    void wait(std::chrono::milliseconds timeout) override {
        if (released_ < script_.packets.size()) {
            ++released_;  // the next packet "arrives" at once
        } else if (!script_.error_after) {
            std::this_thread::sleep_for(timeout);  // an idle stream: the wait times out
        }
    }
    // Reports frames only for packets that a wait has already released; 0 means nothing is ready
    // yet.
    Result<std::uint32_t> next_packet_size() override {
        if (read_ < released_) {
            return script_.packets[read_].frames;
        }
        // The error is reported only once every packet has been read, and again on each later
        // call, since read_ no longer advances.
        if (read_ == script_.packets.size() && script_.error_after) {
            return std::unexpected(fake_error(*script_.error_after));
        }
        return 0u;
    }
    Result<platform::Packet> read_packet(std::vector<std::byte>& bytes) override {
        const FakePacket& packet = script_.packets[read_++];
        // The frame count times the channel count gives the sample count, for example 480 frames
        // of stereo give 960 floats. The loop stops early if the caller's buffer is smaller.
        std::size_t count = std::size_t{packet.frames} * format_.channels;
        for (std::size_t i = 0; i < count && (i + 1) * sizeof(float) <= bytes.size(); ++i) {
            // A silent packet is filled with its value too; only the returned silent flag marks
            // it.
            std::memcpy(bytes.data() + i * sizeof(float), &packet.value, sizeof(float));
        }
        return platform::Packet{packet.frames, packet.silent};
    }
    void stop() override {}

  private:
    StreamScript script_;
    StreamFormat format_;
    std::size_t released_ = 0;
    std::size_t read_ = 0;
};

class Endpoint final : public platform::Endpoint {
  public:
    // Holds its own copy of the FakeEndpoint, so later edits to the system's endpoint list do not
    // reach an endpoint that was already handed out.
    Endpoint(FakeAudioSystem& system, FakeEndpoint endpoint)
        : system_(system), endpoint_(std::move(endpoint)) {}

    Result<std::string> id() override { return endpoint_.id; }
    Result<std::string> friendly_name() override {
        if (!endpoint_.name) {
            return std::unexpected(fake_error(-1));
        }
        return *endpoint_.name;
    }
    Result<Direction> direction() override { return endpoint_.direction; }
    Result<StreamFormat> mix_format() override { return endpoint_.mix_format; }
    Result<std::unique_ptr<platform::CaptureStream>> open_capture(StreamFormat format) override {
        // Opening goes back to the system, which takes the next script for this endpoint id and
        // records the open.
        return system_.open(endpoint_, format);
    }
    Result<std::vector<platform::SessionState>> sessions() override {
        if (endpoint_.sessions_fail) {
            return std::unexpected(fake_error(-2));
        }
        return endpoint_.sessions;
    }

  private:
    FakeAudioSystem& system_;
    FakeEndpoint endpoint_;
};

class Enumerator final : public platform::EndpointEnumerator {
  public:
    explicit Enumerator(FakeAudioSystem& system) : system_(system) {}

    Result<std::vector<std::unique_ptr<platform::Endpoint>>> endpoints(Direction direction) override {
        std::vector<std::unique_ptr<platform::Endpoint>> found;
        for (const auto& endpoint : system_.endpoints) {
            if (endpoint.direction == direction) {
                found.push_back(std::make_unique<Endpoint>(system_, endpoint));
            }
        }
        return found;
    }
    Result<std::unique_ptr<platform::Endpoint>> default_endpoint(Direction direction) override {
        // An empty default id, or one naming no endpoint, falls through endpoint() and fails with
        // code -3.
        return endpoint(direction == Direction::Capture ? system_.default_capture : system_.default_render);
    }
    Result<std::unique_ptr<platform::Endpoint>> endpoint(const std::string& id) override {
        // The lookup scans every scripted endpoint whatever its direction, so a default id may
        // name an endpoint of the other direction.
        auto found = std::ranges::find(system_.endpoints, id, &FakeEndpoint::id);
        if (id.empty() || found == system_.endpoints.end()) {
            return std::unexpected(fake_error(-3));
        }
        return std::make_unique<Endpoint>(system_, *found);
    }

  private:
    FakeAudioSystem& system_;
};

// Remembers how many changes and losses it has seen, so that each wakes it once.
class FakeSessionWatch final : public platform::SessionWatch {
  public:
    // The counts start at the current totals, so announcements and losses made before the watch
    // existed never wake it.
    explicit FakeSessionWatch(std::shared_ptr<FakeAudioSystem::WatchNews> news)
        : news_(std::move(news)), seen_changes_(news_->changes), seen_losses_(news_->losses) {}

    Wake wait(std::stop_token stop) override {
        std::unique_lock lock(news_->mutex);
        // Counting the wait and raising the waiting flag before blocking lets wait_for_watch_wait,
        // which waits on the same condition variable, see that this watcher is parked.
        ++news_->waits_begun;
        news_->waiting = true;
        news_->changed.notify_all();
        // The stop_token overload also wakes on a stop request and returns false if the predicate
        // still does not hold. That case becomes Stopped.
        const bool news = news_->changed.wait(
            lock, stop, [&] { return news_->changes != seen_changes_ || news_->losses != seen_losses_; });
        news_->waiting = false;
        if (!news) {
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
        // A loss takes precedence and is never marked as seen, so a lost watch reports Lost on
        // every later wait or poll.
        if (news_->losses != seen_losses_) {
            return Wake::Lost;
        }
        if (news_->changes == seen_changes_) {
            return std::nullopt;
        }
        // Jumping to the current count folds several announcements into one wake. For example,
        // changes going from 2 to 5 between waits yield a single Changed, with seen_changes_ set
        // to 5.
        seen_changes_ = news_->changes;
        return Wake::Changed;
    }

    std::shared_ptr<FakeAudioSystem::WatchNews> news_;
    std::size_t seen_changes_;
    std::size_t seen_losses_;
};

}  // namespace

std::size_t FakeAudioSystem::watches_made() const {
    std::lock_guard lock(watch_news_->mutex);
    return watch_news_->made;
}

void FakeAudioSystem::announce_session_change() {
    std::lock_guard lock(watch_news_->mutex);
    ++watch_news_->changes;
    watch_news_->changed.notify_all();
}

void FakeAudioSystem::lose_watches() {
    std::lock_guard lock(watch_news_->mutex);
    ++watch_news_->losses;
    watch_news_->changed.notify_all();
}

bool FakeAudioSystem::wait_for_watch_wait(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(watch_news_->mutex);
    // Both conditions are needed: waits_begun alone would also be satisfied by a wait that has
    // already returned.
    return watch_news_->changed.wait_for(
        lock, timeout, [&] { return watch_news_->waits_begun >= count && watch_news_->waiting; });
}

Result<std::unique_ptr<platform::SessionWatch>> FakeAudioSystem::watch_capture_sessions() {
    // A failing watch is not counted in made.
    if (watch_error) {
        return std::unexpected(*watch_error);
    }
    std::lock_guard lock(watch_news_->mutex);
    ++watch_news_->made;
    return std::make_unique<FakeSessionWatch>(watch_news_);
}

std::vector<OpenedStream> FakeAudioSystem::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

Result<void> FakeAudioSystem::enter_thread() {
    if (enter_error) {
        return std::unexpected(*enter_error);
    }
    return {};
}

Result<std::unique_ptr<platform::EndpointEnumerator>> FakeAudioSystem::enumerator() {
    // The count rises before the error check, so failed attempts are counted as enumerations too.
    ++enumerations_;
    if (enumerator_error) {
        return std::unexpected(*enumerator_error);
    }
    return std::make_unique<Enumerator>(*this);
}

Result<platform::ProcessSnapshot> FakeAudioSystem::process_snapshot() {
    if (snapshot_error) {
        return std::unexpected(*snapshot_error);
    }
    return platform::ProcessSnapshot(processes);
}

std::optional<std::string> FakeAudioSystem::image_path(std::uint32_t pid) {
    auto found = image_paths.find(pid);
    return found == image_paths.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::uint64_t> FakeAudioSystem::creation_time(std::uint32_t pid) {
    auto found = creation_times.find(pid);
    return found == creation_times.end() ? std::nullopt : std::optional(found->second);
}

Result<std::unique_ptr<platform::CaptureStream>> FakeAudioSystem::open(const FakeEndpoint& endpoint,
                                                                       StreamFormat format) {
    // A default script has no packets and no error, so an open without a queued script gives a
    // stream whose waits just time out.
    StreamScript script;
    {
        std::lock_guard lock(mutex_);
        auto& queue = scripts[endpoint.id];
        if (!queue.empty()) {
            script = std::move(queue.front());
            queue.pop_front();
        }
    }
    // The delay runs outside the lock, so a slow scripted open does not hold up other opens or
    // opened() readers.
    std::this_thread::sleep_for(script.open_delay);
    if (script.open_error) {
        return std::unexpected(fake_error(*script.open_error));
    }
    {
        std::lock_guard lock(mutex_);
        // Only successful opens are recorded, with the format the caller asked for.
        opened_.push_back({endpoint.id, format});
    }
    return std::make_unique<FakeStream>(std::move(script), format);
}

}  // namespace recorder_audio::platform::fake
