/*
 * Opens and runs a shared-mode capture stream of 32-bit float samples. `open` initialises the
 * audio client with the requested format and creates an auto-reset event. It then sets that event
 * on the client, obtains the capture client and starts the stream, in that order. From the event's
 * creation on, the stream object owns the client, the capture client and the event, so an early
 * failure return releases all three. Callers then wait on the event, ask `next_packet_size`, copy
 * each packet out with `read_packet`, and end with `stop`.
 */
#include "recorder_audio/platform/windows/wasapi_capture_stream.hpp"

#include "recorder_audio/platform/windows/capture_format.hpp"
#include "recorder_audio/platform/windows/windows_error.hpp"

#include <ks.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <cstring>

namespace recorder_audio::platform::windows {
namespace {

using platform::Result;

WAVEFORMATEXTENSIBLE float_format(StreamFormat format) {
    WAVEFORMATEXTENSIBLE wanted{};
    wanted.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wanted.Format.nChannels = format.channels;
    wanted.Format.nSamplesPerSec = format.sample_rate;
    // Four bytes per sample: stereo at 48000 Hz gives 8-byte frames and 384000 bytes per second.
    wanted.Format.nAvgBytesPerSec = 4 * format.channels * format.sample_rate;
    wanted.Format.nBlockAlign = static_cast<WORD>(4 * format.channels);
    wanted.Format.wBitsPerSample = 32;
    wanted.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wanted.Samples.wValidBitsPerSample = 32;
    wanted.dwChannelMask = channel_mask(format.channels);
    wanted.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return wanted;
}

}  // namespace

Result<std::unique_ptr<platform::CaptureStream>> WasapiCaptureStream::open(ComPtr<IAudioClient> client,
                                                                           StreamFormat format,
                                                                           bool loopback) {
    // `cbSize` counts the bytes of the extension that follow the base header, which must be 22.
    static_assert(sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX) == 22);
    WAVEFORMATEXTENSIBLE wanted = float_format(format);
    HRESULT result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, stream_flags(loopback), buffer_duration, 0,
                                        &wanted.Format, nullptr);
    if (FAILED(result)) {
        return std::unexpected(call_failed(result));
    }
    // Auto-reset and initially unsignalled: each signal releases one wait and clears itself.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
        return std::unexpected(last_error_failed());
    }
    // From here on the stream object owns the event and both clients, whatever fails next.
    std::unique_ptr<WasapiCaptureStream> stream(
        new WasapiCaptureStream(std::move(client), {}, event, wanted.Format.nBlockAlign));
    if (result = stream->client_->SetEventHandle(event); FAILED(result)) {
        return std::unexpected(call_failed(result));
    }
    if (result = stream->client_->GetService(__uuidof(IAudioCaptureClient), stream->capture_.put_void());
        FAILED(result)) {
        return std::unexpected(call_failed(result));
    }
    if (result = stream->client_->Start(); FAILED(result)) {
        return std::unexpected(call_failed(result));
    }
    return stream;
}

WasapiCaptureStream::WasapiCaptureStream(ComPtr<IAudioClient> client, ComPtr<IAudioCaptureClient> capture,
                                         HANDLE event, std::uint32_t bytes_per_frame)
    : client_(std::move(client)),
      capture_(std::move(capture)),
      event_(event),
      bytes_per_frame_(bytes_per_frame) {}

WasapiCaptureStream::~WasapiCaptureStream() {
    // The capture client is released before the client it was obtained from, and the event is
    // closed last.
    capture_.reset();
    client_.reset();
    CloseHandle(event_);
}

void WasapiCaptureStream::wait(std::chrono::milliseconds timeout) {
    // Signalled, timed out or failed: the caller drains either way.
    WaitForSingleObject(event_, static_cast<DWORD>(timeout.count()));
}

Result<std::uint32_t> WasapiCaptureStream::next_packet_size() {
    UINT32 frames = 0;
    if (HRESULT result = capture_->GetNextPacketSize(&frames); FAILED(result)) {
        return std::unexpected(call_failed(result));
    }
    return frames;
}

Result<platform::Packet> WasapiCaptureStream::read_packet(std::vector<std::byte>& bytes) {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    if (HRESULT result = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr); FAILED(result)) {
        return std::unexpected(call_failed(result));
    }
    bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    // 480 frames of 8 bytes each make 3840 bytes.
    std::size_t size = std::size_t{frames} * bytes_per_frame_;
    // The packet normally has the size announced before; should it have grown, the buffer grows with it.
    if (bytes.size() < size) {
        bytes.resize(size);
    }
    // For a silent packet, `bytes` keeps its old contents; the `silent` flag in the returned
    // packet tells the caller to treat these frames as silence.
    if (!silent && size > 0) {
        std::memcpy(bytes.data(), data, size);
    }
    // The frame count handed back is the one just received, so the next GetBuffer moves on to the
    // following packet.
    if (HRESULT result = capture_->ReleaseBuffer(frames); FAILED(result)) {
        return std::unexpected(call_failed(result));
    }
    return platform::Packet{frames, silent};
}

void WasapiCaptureStream::stop() {
    client_->Stop();
}

}  // namespace recorder_audio::platform::windows
