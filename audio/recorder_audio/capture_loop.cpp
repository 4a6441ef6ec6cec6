#include "recorder_audio/capture_loop.hpp"

#include "recorder_audio/log_targets.hpp"
#include "recorder_audio/platform/capture_layer.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/base/overloaded.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <variant>
#include <vector>

namespace recorder_audio::capture {
namespace {

using platform::Direction;
using platform::PlatformError;
using recorder_core::runtime::Clock;

constexpr auto wait_timeout = std::chrono::milliseconds(100);
constexpr auto stats_period = std::chrono::seconds(10);
// How long a reopen waits for an audio server that does not answer before the track is reported failed, and
// how often it asks. A restarting server answers within seconds (a call program was seen back 2.3 to 2.6 s
// after the server was killed); half a minute leaves room for a slow restart on a busy machine, and a failed
// track is reported soon enough for the user to act. The wait goes on after the report for as long as the
// capture runs, so that a server back later still resumes the track. Each try against an absent server fails
// at once, so trying often costs nothing.
constexpr auto server_wait_bound = std::chrono::seconds(30);
constexpr auto server_retry_period = std::chrono::milliseconds(100);

struct OpenStream {
    std::unique_ptr<platform::CaptureStream> stream;
    StreamFormat format;
};

// Why a stream did not open: the error the caller reports, and the platform's code (0 when none applies),
// which tells an audio server that does not answer.
struct OpenFailure {
    AudioError error;
    std::int32_t code = 0;
};

auto capture_log() {
    return recorder_core::base::logging::get(log_targets::capture);
}

std::string backend_text(const PlatformError& error) {
    return fmt::format("{}: {}", capture_layer, error.description);
}

Direction direction_of(Kind kind) {
    return kind == Kind::Mic ? Direction::Capture : Direction::Render;
}

// Opens the endpoint of `kind` (or the one named by `device_id`) at its mix format or at `fixed`.
std::expected<OpenStream, OpenFailure> open_capture_stream(platform::AudioSystem& system, Kind kind,
                                                           const std::optional<std::string>& device_id,
                                                           std::optional<StreamFormat> fixed) {
    auto backend = [](const PlatformError& error) {
        return std::unexpected(OpenFailure{AudioError::backend(backend_text(error)), error.code});
    };
    auto not_found = [](const std::string& id) {
        return std::unexpected(OpenFailure{AudioError::device_not_found(id)});
    };
    auto enumerator = system.enumerator();
    if (!enumerator) {
        return backend(enumerator.error());
    }
    std::unique_ptr<platform::Endpoint> endpoint;
    std::string_view choice;
    if (device_id) {
        auto found = (*enumerator)->endpoint(*device_id);
        if (!found) {
            return not_found(*device_id);
        }
        endpoint = std::move(*found);
        choice = "explicit id";
    } else {
        auto found = (*enumerator)->default_endpoint(direction_of(kind));
        if (!found) {
            return backend(found.error());
        }
        endpoint = std::move(*found);
        choice = "communications default";
    }
    if (device_id && !endpoint->direction()) {
        return not_found(*device_id);
    }
    std::string description = fmt::format("{} ({}, {})", endpoint->friendly_name().value_or("unknown"),
                                          endpoint->id().value_or("unknown"), choice);

    StreamFormat format;
    if (fixed) {
        format = *fixed;
    } else {
        auto mix = endpoint->mix_format();
        if (!mix) {
            return backend(mix.error());
        }
        format = *mix;
    }
    auto stream = endpoint->open_capture(format);
    if (!stream) {
        return backend(stream.error());
    }
    capture_log()->info("{} capture '{}' opened: {}, {} Hz, {} ch", capture_layer, label(kind), description,
                        format.sample_rate, format.channels);
    return OpenStream{std::move(*stream), format};
}

// The capture was stopped while it waited for the audio server.
struct Stopped {};

// What a reopen came to: the new stream, the last failure, or a stop.
using Reopened = std::variant<OpenStream, OpenFailure, Stopped>;

bool server_away(const Reopened& reopened) {
    const auto* failure = std::get_if<OpenFailure>(&reopened);
    return failure && failure->code == platform::service_not_running;
}

// Opens the default endpoint of `kind` at `format` after its stream was lost. While the audio server does not
// answer (it restarts), tries again every `server_retry_period` until `deadline` on `clock`.
Reopened reopen_default(platform::AudioSystem& system, Kind kind, StreamFormat format, Clock& clock,
                        Clock::time_point deadline, std::stop_token stop) {
    for (;;) {
        auto opened = open_capture_stream(system, kind, std::nullopt, format);
        if (opened) {
            return std::move(*opened);
        }
        if (opened.error().code != platform::service_not_running) {
            return std::move(opened.error());  // the server answers; the endpoint does not open
        }
        if (clock.now() >= deadline) {
            return std::move(opened.error());  // the server is still away
        }
        if (!clock.sleep_for(server_retry_period, stop)) {
            return Stopped{};
        }
    }
}

// A lost stream was replaced: `current` holds the new stream.
struct Replaced {};
// The capture ends, for `reason`.
struct Failed {
    std::string reason;
};
using Replacement = std::variant<Replaced, Stopped, Failed>;

std::string reopen_failure(Kind kind, const OpenFailure& failure) {
    std::string text = failure.error.display();
    capture_log()->warn("{} capture '{}': reopening failed: {}", capture_layer, label(kind), text);
    return "device lost, reopening failed: " + text;
}

// Replaces a stream the audio server invalidated by one on the default endpoint. An audio server that does
// not answer within `server_wait_bound` is reported through `outage` and waited for as long as the capture
// runs; the report is withdrawn when the server answers again.
Replacement replace_lost_stream(platform::AudioSystem& system, Kind kind, OpenStream& current, Clock& clock,
                                std::stop_token stop, Outage& outage) {
    capture_log()->warn("{} capture '{}': device invalidated, reopening the default device", capture_layer,
                        label(kind));
    current.stream->stop();
    current.stream.reset();
    auto reopened =
        reopen_default(system, kind, current.format, clock, clock.now() + server_wait_bound, stop);
    if (server_away(reopened)) {
        outage.report(reopen_failure(kind, std::get<OpenFailure>(reopened)));
        reopened = reopen_default(system, kind, current.format, clock, Clock::time_point::max(), stop);
    }
    return std::visit(
        recorder_core::base::Overloaded{
            [&](OpenStream& stream) -> Replacement {
                current = std::move(stream);
                outage.withdraw();
                return Replaced{};
            },
            [&](const OpenFailure& failure) -> Replacement { return Failed{reopen_failure(kind, failure)}; },
            [](Stopped stopped) -> Replacement { return stopped; },
        },
        reopened);
}

struct Statistics {
    std::uint64_t packets = 0;
    std::uint64_t frames = 0;
    std::uint64_t silent_packets = 0;
    float peak = 0.0f;
    Clock::time_point last_reset;

    void log(Kind kind) const {
        recorder_core::base::logging::get(log_targets::stats)
            ->info("capture '{}' last 10 s: packets={}, frames={}, silent_packets={}, peak={:.3f}",
                   label(kind), packets, frames, silent_packets, peak);
    }
};

// Reads every waiting packet and hands it to the consumer. The buffers live for the whole capture and only
// grow, so a steady stream allocates nothing per packet.
platform::Result<void> drain(platform::CaptureStream& stream, std::uint16_t channels,
                             std::vector<std::byte>& bytes, std::vector<float>& samples, Statistics& stats,
                             Consumer& consumer) {
    for (;;) {
        auto frames = stream.next_packet_size();
        if (!frames) {
            return std::unexpected(frames.error());
        }
        if (*frames == 0) {
            return {};
        }
        std::size_t count = std::size_t{*frames} * channels;
        bytes.resize(count * sizeof(float));
        auto packet = stream.read_packet(bytes);
        if (!packet) {
            return std::unexpected(packet.error());
        }
        count = std::size_t{packet->frames} * channels;
        samples.resize(count);
        if (packet->silent) {
            std::fill(samples.begin(), samples.end(), 0.0f);
            ++stats.silent_packets;
        } else {
            std::memcpy(samples.data(), bytes.data(), count * sizeof(float));
        }
        ++stats.packets;
        stats.frames += packet->frames;
        if (count > 0) {
            for (float sample : samples) {
                // A NaN never compares greater, so it leaves the peak unchanged.
                if (std::fabs(sample) > stats.peak) {
                    stats.peak = std::fabs(sample);
                }
            }
            consumer(std::span<const float>(samples.data(), count));
        }
    }
}

}  // namespace

void Outage::report(std::string reason) {
    std::lock_guard lock(mutex_);
    reason_ = std::move(reason);
}

void Outage::withdraw() {
    std::lock_guard lock(mutex_);
    reason_.reset();
}

std::optional<std::string> Outage::reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

std::string_view label(Kind kind) {
    return kind == Kind::Mic ? "mic" : "out";
}

std::expected<void, std::string> capture_loop(platform::AudioSystem& system, Clock& clock, Kind kind,
                                              std::optional<std::string> device_id, std::stop_token stop,
                                              capture_thread::ReplySender& reply, Consumer consumer,
                                              Outage& outage) {
    if (auto entered = system.enter_thread(); !entered) {
        std::string text = "COM initialisation failed: " + entered.error().description;
        reply.send(std::unexpected(AudioError::backend(text)));
        return std::unexpected(text);
    }
    struct Leave {
        platform::AudioSystem& system;
        ~Leave() { system.leave_thread(); }
    } leave{system};

    auto opened = open_capture_stream(system, kind, device_id, std::nullopt);
    if (!opened) {
        std::string text = opened.error().error.display();
        reply.send(std::unexpected(std::move(opened.error().error)));
        return std::unexpected(text);
    }
    OpenStream current = std::move(*opened);
    reply.send(current.format);
    reply.close();

    Statistics stats{.last_reset = clock.now()};
    bool device_reopened = false;
    std::vector<std::byte> bytes;
    std::vector<float> samples;
    std::expected<void, std::string> outcome;
    while (!stop.stop_requested()) {
        current.stream->wait(wait_timeout);
        auto drained = drain(*current.stream, current.format.channels, bytes, samples, stats, consumer);
        if (auto now = clock.now(); now - stats.last_reset >= stats_period) {
            stats.log(kind);
            stats = Statistics{.last_reset = now};
        }
        if (drained) {
            continue;
        }
        const PlatformError& error = drained.error();
        // A lost audio server has invalidated every stream at once; the reopen waits for it to answer. A
        // server that answers again is a new server, not the device failing once more, so every loss of the
        // server is followed by a reopen; a device that goes away while its server runs gets one.
        const bool server_lost = error.code == platform::service_not_running;
        const bool device_lost = error.code == platform::device_invalidated;
        if (server_lost || (device_lost && !device_reopened)) {
            auto replacement = replace_lost_stream(system, kind, current, clock, stop, outage);
            if (std::holds_alternative<Replaced>(replacement)) {
                device_reopened = device_reopened || device_lost;
                continue;
            }
            if (auto* failed = std::get_if<Failed>(&replacement)) {
                outcome = std::unexpected(std::move(failed->reason));
            }
            break;
        }
        capture_log()->warn("{} capture '{}' ended: {}", capture_layer, label(kind), error.description);
        outcome = std::unexpected(backend_text(error));
        break;
    }
    stats.log(kind);
    if (current.stream) {
        current.stream->stop();
        current.stream.reset();
    }
    return outcome;
}

}  // namespace recorder_audio::capture
