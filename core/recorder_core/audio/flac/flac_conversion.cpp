#include "recorder_core/audio/flac/flac_conversion.hpp"

#include <FLAC++/encoder.h>

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "recorder_core/audio/wav_reader.hpp"
#include "recorder_core/platform/file_io.hpp"

namespace recorder_core::audio::flac {
namespace {

// Collects the encoded stream in memory; seeking lets the encoder rewrite STREAMINFO at the end.
class MemoryEncoder : public FLAC::Encoder::Stream {
  public:
    std::vector<std::uint8_t> bytes;

  protected:
    FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t size, uint32_t,
                                                  uint32_t) override {
        const std::size_t end = position_ + size;
        if (end > bytes.size()) {
            bytes.resize(end);
        }
        std::memcpy(bytes.data() + position_, buffer, size);
        position_ = end;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override {
        if (offset > bytes.size()) {
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        position_ = static_cast<std::size_t>(offset);
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override {
        *offset = position_;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

  private:
    std::size_t position_ = 0;
};

bool configure(MemoryEncoder& encoder, const WavLayout& wav) {
    // Compression level 5 first (it sets the search heuristics), then the settings we fix ourselves.
    return encoder.set_compression_level(5) && encoder.set_channels(wav.channels) &&
           encoder.set_bits_per_sample(wav.bits_per_sample) && encoder.set_sample_rate(wav.sample_rate) &&
           encoder.set_blocksize(4096) && encoder.set_max_lpc_order(10) &&
           encoder.set_qlp_coeff_precision(15) && encoder.set_apodization("tukey(0.4)") &&
           encoder.set_do_mid_side_stereo(true) && encoder.set_loose_mid_side_stereo(false);
}

base::IoError encoder_error(const char* context, const MemoryEncoder& encoder) {
    return base::IoError{base::IoErrorKind::Other, std::string(context) + encoder.get_state().as_cstring()};
}

std::expected<void, base::IoError> write_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) {
    auto file = platform::open_file(path, platform::OpenMode::CreateTruncate);
    if (!file) {
        return std::unexpected(file.error());
    }
    auto written = platform::write_all(file->get(), bytes);
    if (auto closed = file->close(); !closed && written) {
        return closed;
    }
    return written;
}

}  // namespace

std::expected<void, base::IoError> convert_wav_to_flac(const std::filesystem::path& wav_path,
                                                       const std::filesystem::path& flac_path) {
    auto as_invalid_data = [](base::IoError error) {
        return base::IoError{base::IoErrorKind::InvalidData, std::move(error.text)};
    };
    auto reader = WavReader::open(wav_path);
    if (!reader) {
        return std::unexpected(as_invalid_data(std::move(reader.error())));
    }
    const WavLayout wav = reader->layout();
    if (wav.sample_format != SampleFormat::Int) {
        return std::unexpected(base::IoError{base::IoErrorKind::InvalidData,
                                             "The sample format differs from the destination format."});
    }

    MemoryEncoder encoder;
    if (!configure(encoder, wav)) {
        return std::unexpected(
            base::IoError{base::IoErrorKind::InvalidData,
                          std::string("invalid flac encoder config: ") + encoder.get_state().as_cstring()});
    }
    if (const auto status = encoder.init(); status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        return std::unexpected(base::IoError{
            base::IoErrorKind::InvalidData,
            std::string("invalid flac encoder config: ") + FLAC__StreamEncoderInitStatusString[status]});
    }
    // The samples are read and encoded block by block: the encoded stream is all that is held in memory, and
    // fresh memory is the dominant cost of a conversion. A read fault still ends it before any file exists.
    std::vector<std::int32_t> block(std::size_t{4096} * 16 * wav.channels);
    // Speech compresses to a little over half; reserving that spares most reallocations of the stream. The
    // file's size, unlike its header, cannot overstate what there is to encode.
    std::error_code unknown_size;
    const std::uintmax_t wav_bytes = std::filesystem::file_size(wav_path, unknown_size);
    encoder.bytes.reserve(unknown_size ? 0 : static_cast<std::size_t>(wav_bytes / 10 * 6));
    for (;;) {
        auto read = reader->read(block);
        if (!read) {
            return std::unexpected(as_invalid_data(std::move(read.error())));
        }
        if (*read == 0) {
            break;
        }
        if (!encoder.process_interleaved(block.data(), static_cast<uint32_t>(*read / wav.channels))) {
            return std::unexpected(encoder_error("flac encode failed: ", encoder));
        }
    }
    if (!encoder.finish()) {
        return std::unexpected(encoder_error("flac bitstream write failed: ", encoder));
    }
    return write_file(flac_path, encoder.bytes);
}

}  // namespace recorder_core::audio::flac
