#include "recorder_audio/platform/pulse/pulse_capture_stream.hpp"

#include <algorithm>
#include <cstring>

namespace recorder_audio::platform::pulse {
namespace {

// A recording places the first packets of each track on its clock by their arrival, so the stream starts
// with fragments of 10 ms (pieces of 2 to 7 ms) and every piece wakes the capture thread: the two tracks
// then line up within a few milliseconds. After half a second of audio the track runs on by itself, and the
// stream asks for fragments of 90 ms and wakes the capture thread once 20 ms of audio wait, so that another
// client's low latency cannot make it wake for every small piece. The server sizes its blocks by the
// smallest latency its clients ask for, so the fragment size sets the cost of the whole server as well:
// with 50 ms a recording cost 2.5 % of a core (and two plain record clients beside it 1.9 %), with 90 ms
// 1.0 % (and 0.6 %). A 100 ms level meter still finds a fresh level at every tick.
constexpr std::uint32_t start_fragment_ms = 10;
constexpr std::uint32_t settle_ms = 500;
constexpr std::uint32_t steady_fragment_ms = 90;
constexpr std::uint32_t steady_wake_ms = 20;

pa_buffer_attr record_buffer(std::uint32_t frames, std::size_t frame_bytes) {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(frames * frame_bytes);
    return attr;
}

}  // namespace

PulseCaptureStream::PulseCaptureStream(std::shared_ptr<Connection> connection, StreamFormat format)
    : connection_(std::move(connection)),
      frame_bytes_(std::size_t{4} * format.channels),
      frames_per_ms_(format.sample_rate / 1000) {}

Result<std::unique_ptr<platform::CaptureStream>> PulseCaptureStream::open(
    std::shared_ptr<Connection> connection, const std::string& source_name, StreamFormat format) {
    std::unique_ptr<PulseCaptureStream> self(new PulseCaptureStream(connection, format));
    auto opened = connection->with_lock([&](pa_context* context) -> Result<void> {
        pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32LE, format.sample_rate,
                                   static_cast<std::uint8_t>(format.channels)};
        pa_channel_map map;
        if (!pa_sample_spec_valid(&sample_spec) ||
            !pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT)) {
            return std::unexpected(pulse_error(PA_ERR_NOTSUPPORTED));
        }
        self->stream_ = pa_stream_new(context, "Quillmoor capture", &sample_spec, &map);
        if (!self->stream_) {
            return std::unexpected(pulse_error(pa_context_errno(context)));
        }
        pa_stream_set_state_callback(self->stream_, on_state, self.get());
        pa_stream_set_read_callback(self->stream_, on_read, self.get());
        const pa_buffer_attr attr =
            record_buffer(self->frames_per_ms_ * start_fragment_ms, self->frame_bytes_);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(self->stream_, source_name.c_str(), &attr, flags) < 0) {
            return std::unexpected(pulse_error(pa_context_errno(context)));
        }
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(self->stream_);
            if (state == PA_STREAM_READY) {
                return {};
            }
            if (!PA_STREAM_IS_GOOD(state) || pa_context_get_state(context) != PA_CONTEXT_READY) {
                return std::unexpected(pulse_error(pa_context_errno(context)));
            }
            connection->wait();
        }
    });
    if (!opened) {
        return std::unexpected(opened.error());  // the destructor closes what was made
    }
    return std::unique_ptr<platform::CaptureStream>(std::move(self));
}

PulseCaptureStream::~PulseCaptureStream() {
    close();
}

void PulseCaptureStream::close() {
    // The callbacks are removed with the main loop locked, so none runs once this returns.
    connection_->locked([&] {
        if (!stream_) {
            return;
        }
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            pa_stream_disconnect(stream_);
        }
        pa_stream_unref(stream_);
        stream_ = nullptr;
    });
}

void PulseCaptureStream::stop() {
    close();
}

void PulseCaptureStream::on_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseCaptureStream*>(user);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        self->ready_ = true;
    } else if (state == PA_STREAM_FAILED && self->ready_) {
        pa_context* context = pa_stream_get_context(stream);
        // A running stream that fails while the server connection is fine was killed because its device
        // went away: the one case the capture loop reopens on.
        if (pa_context_get_state(context) == PA_CONTEXT_READY) {
            self->fail({platform::device_invalidated, "the audio device was removed"});
        } else {
            self->fail(pulse_error(pa_context_errno(context)));
        }
    }
    self->connection_->signal();
}

void PulseCaptureStream::on_read(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseCaptureStream*>(user);
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0) {
            self->fail(pulse_error(pa_context_errno(pa_stream_get_context(stream))));
            return;
        }
        if (size == 0) {
            break;
        }
        auto frames = static_cast<std::uint32_t>(size / self->frame_bytes_);
        {
            std::lock_guard lock(self->mutex_);
            Queued packet;
            if (!self->spare_.empty()) {
                packet.bytes = std::move(self->spare_.back());
                self->spare_.pop_back();
            }
            packet.frames = frames;
            packet.silent = data == nullptr;  // a hole in the stream is silence
            if (data) {
                packet.bytes.assign(
                    static_cast<const std::byte*>(data),
                    static_cast<const std::byte*>(data) + std::size_t{frames} * self->frame_bytes_);
            }
            if (frames > 0) {
                self->queue_.push_back(std::move(packet));
                self->queued_frames_ += frames;
            }
        }
        pa_stream_drop(stream);
    }
    bool enough_waiting = false;
    {
        std::lock_guard lock(self->mutex_);
        enough_waiting = self->queued_frames_ >= self->wake_frames_;
    }
    if (enough_waiting) {
        self->data_ready_.notify_one();
    }
}

void PulseCaptureStream::fail(PlatformError error) {
    {
        std::lock_guard lock(mutex_);
        if (!error_) {
            error_ = std::move(error);
        }
    }
    data_ready_.notify_one();
}

void PulseCaptureStream::wait(std::chrono::milliseconds timeout) {
    bool settled = false;
    {
        std::unique_lock lock(mutex_);
        data_ready_.wait_for(lock, timeout,
                             [&] { return queued_frames_ >= wake_frames_ || error_.has_value(); });
        settled = !steady_ && read_frames_ >= std::uint64_t{frames_per_ms_} * settle_ms;
    }
    if (settled) {
        go_steady();
    }
}

void PulseCaptureStream::go_steady() {
    // Called without the queue's lock: the read callback takes it with the main loop locked.
    connection_->locked([&] {
        if (!stream_) {
            return;
        }
        const pa_buffer_attr attr = record_buffer(frames_per_ms_ * steady_fragment_ms, frame_bytes_);
        if (pa_operation* operation = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
    });
    std::lock_guard lock(mutex_);
    steady_ = true;
    wake_frames_ = frames_per_ms_ * steady_wake_ms;
}

Result<std::uint32_t> PulseCaptureStream::next_packet_size() {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
        return queue_.front().frames;
    }
    if (error_) {
        return std::unexpected(*error_);
    }
    return 0u;
}

Result<platform::Packet> PulseCaptureStream::read_packet(std::vector<std::byte>& bytes) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        return platform::Packet{};
    }
    Queued& front = queue_.front();
    platform::Packet packet{front.frames, front.silent};
    if (!front.silent) {
        std::memcpy(bytes.data(), front.bytes.data(), std::min(bytes.size(), front.bytes.size()));
    }
    spare_.push_back(std::move(front.bytes));
    queued_frames_ -= front.frames;
    read_frames_ += front.frames;
    queue_.pop_front();
    return packet;
}

}  // namespace recorder_audio::platform::pulse
