/*
 * Builds the capture sources on top of the capture thread: each factory returns an
 * `EndpointSource` that keeps the audio system, clock, kind and optional device id, and opens
 * nothing until `start`. `start` stops any earlier capture, makes a fresh `Outage`, and hands
 * `capture_thread_start` a body that runs `capture_loop`; the call blocks until the loop replies
 * with its format. `failure` first asks the thread whether it ended by itself, and only while it
 * still runs reports the outage the loop set.
 */
#include "recorder_audio/capture_source.hpp"

#include "recorder_audio/capture_loop.hpp"
#include "recorder_audio/capture_thread.hpp"
#include "recorder_audio/platform/audio_system.hpp"

#include <fmt/format.h>

namespace recorder_audio {
namespace {

using capture::Kind;
using namespace capture_thread;

// One endpoint captured on its own thread; holds at most one capture thread at a time.
class EndpointSource final : public CaptureSource {
  public:
    EndpointSource(std::shared_ptr<platform::AudioSystem> system,
                   std::shared_ptr<recorder_core::runtime::Clock> clock, Kind kind,
                   std::optional<std::string> device_id)
        : system_(std::move(system)),
          clock_(std::move(clock)),
          kind_(kind),
          device_id_(std::move(device_id)) {}
    ~EndpointSource() override { stop(); }

    std::expected<StreamFormat, AudioError> start(Consumer consumer) override {
        // Stopping first means the old capture's thread is joined or detached before `outage_` is
        // replaced. The old body holds its own outage reference, so it never writes into the new
        // one.
        stop();
        outage_ = std::make_shared<capture::Outage>();
        // The body holds its own references to the audio system, the clock and the outage: a detached capture
        // thread may outlive us.
        auto body = [system = system_, clock = clock_, kind = kind_, device_id = device_id_,
                     consumer = std::move(consumer),
                     outage = outage_](std::stop_token stop, ReplySender& reply) mutable {
            return capture::capture_loop(*system, *clock, kind, std::move(device_id), stop, reply,
                                         std::move(consumer), *outage);
        };
        // The thread's name is the back-end name and the kind, for example "pulse mic".
        auto handle = capture_thread_start(fmt::format("{} {}", system_->name(), capture::label(kind_)),
                                           std::move(body));
        // On failure `running_` stays empty, so `failure` reports nothing and `stop` does nothing.
        // The consumer has already moved into the body and is released with it.
        if (!handle) {
            return std::unexpected(std::move(handle.error()));
        }
        // The format is read from the handle before the handle is moved into `running_`.
        StreamFormat format = handle->format();
        running_.emplace(std::move(*handle));
        return format;
    }

    void stop() override {
        if (running_) {
            // `running_` is emptied before the wait of up to 2 s, so the source holds no capture
            // afterwards, whether the thread was joined or detached.
            auto handle = std::move(*running_);
            running_.reset();
            capture_thread_stop(std::move(handle));
        }
    }

    std::optional<std::string> failure() override {
        if (!running_) {
            return std::nullopt;
        }
        // An ended thread's reason wins over an outage. While the thread runs this returns
        // nothing, and the outage text, if any, is reported instead.
        if (auto ended = capture_thread_failure(*running_)) {
            return ended;
        }
        // `outage_` is never null here, because `start` sets it before it fills `running_`.
        return outage_->reason();
    }

  private:
    std::shared_ptr<platform::AudioSystem> system_;
    std::shared_ptr<recorder_core::runtime::Clock> clock_;
    Kind kind_;
    std::optional<std::string> device_id_;
    std::optional<CaptureThreadHandle> running_;
    std::shared_ptr<capture::Outage> outage_;  // of the capture in `running_`
};

}  // namespace

// Uses the process-wide platform audio system and the default monotonic clock.
std::unique_ptr<CaptureSource> microphone_source(std::optional<std::string> device_id) {
    return microphone_source(platform::default_audio_system(), std::move(device_id));
}

std::unique_ptr<CaptureSource> output_source(std::optional<std::string> device_id) {
    return output_source(platform::default_audio_system(), std::move(device_id));
}

std::unique_ptr<CaptureSource> microphone_source(std::shared_ptr<platform::AudioSystem> system,
                                                 std::optional<std::string> device_id,
                                                 std::shared_ptr<recorder_core::runtime::Clock> clock) {
    return std::make_unique<EndpointSource>(std::move(system), std::move(clock), Kind::Mic,
                                            std::move(device_id));
}

std::unique_ptr<CaptureSource> output_source(std::shared_ptr<platform::AudioSystem> system,
                                             std::optional<std::string> device_id,
                                             std::shared_ptr<recorder_core::runtime::Clock> clock) {
    return std::make_unique<EndpointSource>(std::move(system), std::move(clock), Kind::Out,
                                            std::move(device_id));
}

}  // namespace recorder_audio
