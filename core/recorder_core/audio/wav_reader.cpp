/*
 * Parses a RIFF/WAVE header and decodes integer samples from it. open reads the 12-byte RIFF
 * header, then walks the chunks in file order: each fmt chunk goes through parse_fmt and replaces
 * the stored format, other chunks are skipped along with their padding, and the first data chunk
 * ends the walk with the stream at its first sample. read and read_all then decode from that
 * position, counting down remaining_.
 */
#include "recorder_core/audio/wav_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "recorder_core/platform/file_io.hpp"

namespace recorder_core::audio {
namespace {

constexpr std::uint16_t format_pcm = 1;
constexpr std::uint16_t format_float = 3;
constexpr std::uint16_t format_extensible = 0xFFFE;

// The last 14 bytes of the sub-format GUIDs of KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT; the first two bytes
// are the format tag.
constexpr std::uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

base::IoError ill_formed(const char* reason) {
    return base::IoError{base::IoErrorKind::InvalidData, std::string("Ill-formed WAVE file: ") + reason};
}

base::IoError unsupported() {
    return base::IoError{base::IoErrorKind::InvalidData, "The wave format of the file is not supported."};
}

// Little-endian reads; p needs 2 readable bytes for u16_at and 4 for u32_at.
std::uint16_t u16_at(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(u16_at(p)) | (static_cast<std::uint32_t>(u16_at(p + 2)) << 16);
}

// Reads exactly `size` bytes; a short file gives the reader's own text, a failed read the system's.
std::expected<void, base::IoError> read_exact(std::FILE* file, void* into, std::size_t size) {
    // A zero size always succeeds, since fread then returns 0.
    if (std::fread(into, 1, size, file) == size) {
        return {};
    }
    // ferror tells a failed read apart from reaching the end of the file early.
    if (std::ferror(file)) {
        return std::unexpected(base::IoError::from_errno(errno));
    }
    return std::unexpected(base::IoError{base::IoErrorKind::InvalidData, "Failed to read enough bytes."});
}

std::expected<void, base::IoError> skip(std::FILE* file, std::uint64_t size) {
    if (std::fseek(file, static_cast<long>(size), SEEK_CUR) != 0) {
        return std::unexpected(base::IoError::from_errno(errno));
    }
    return {};
}

struct Format {
    WavLayout wav;
    std::uint16_t block_align = 0;
};

std::expected<Format, base::IoError> parse_fmt(const std::vector<std::uint8_t>& chunk) {
    // 16 bytes is the plain fmt body; anything shorter cannot hold the fields read below.
    if (chunk.size() < 16) {
        return std::unexpected(ill_formed("invalid fmt chunk size"));
    }
    const std::uint8_t* f = chunk.data();
    std::uint16_t tag = u16_at(f);
    Format format;
    format.wav.channels = u16_at(f + 2);
    format.wav.sample_rate = u32_at(f + 4);
    const std::uint32_t byte_rate = u32_at(f + 8);
    format.block_align = u16_at(f + 12);
    format.wav.bits_per_sample = u16_at(f + 14);
    // The stored width of a sample; in the extensible form bits_per_sample is later replaced by
    // the valid bits, while container_bits keeps the stored width.
    std::uint16_t container_bits = format.wav.bits_per_sample;

    if (format.wav.channels == 0) {
        return std::unexpected(ill_formed("file contains zero channels"));
    }
    if (format.wav.bits_per_sample == 0) {
        return std::unexpected(ill_formed("bits per sample is 0"));
    }
    if (tag == format_extensible) {
        // The extensible body needs 40 bytes: the 16 base bytes, then a 2-byte extension size of
        // at least 22, valid bits at 18, a channel mask at 20 that is not read, and the 16-byte
        // sub-format at 24.
        if (chunk.size() < 40 || u16_at(f + 16) < 22) {
            return std::unexpected(ill_formed("invalid fmt chunk size"));
        }
        const std::uint16_t valid_bits = u16_at(f + 18);
        if (valid_bits > container_bits) {
            return std::unexpected(ill_formed("sample bits exceeds size of sample"));
        }
        if (std::memcmp(f + 26, guid_tail, sizeof guid_tail) != 0) {
            return std::unexpected(unsupported());
        }
        // The sub-format's first two bytes take the place of the tag, so an extensible PCM or
        // float file is judged below like its plain form.
        tag = u16_at(f + 24);
        format.wav.bits_per_sample = valid_bits;
    }
    if (container_bits % 8 != 0) {
        return std::unexpected(ill_formed("bits per sample is not a multiple of 8"));
    }
    const std::uint32_t bytes_per_sample = container_bits / 8;
    // Example: stereo 16-bit at 44100 Hz needs block_align 4 and byte_rate 176400; the product is
    // taken in 64 bits, so it cannot overflow.
    if (format.block_align != format.wav.channels * bytes_per_sample ||
        byte_rate != std::uint64_t{format.block_align} * format.wav.sample_rate) {
        return std::unexpected(ill_formed("inconsistent fmt chunk"));
    }
    // PCM allows containers of 8, 16, 24 or 32 bits; float allows only a 32-bit container with all
    // 32 bits valid.
    if (tag == format_pcm && container_bits <= 32) {
        format.wav.sample_format = SampleFormat::Int;
    } else if (tag == format_float && container_bits == 32 && format.wav.bits_per_sample == 32) {
        format.wav.sample_format = SampleFormat::Float;
    } else {
        return std::unexpected(unsupported());
    }
    return format;
}

}  // namespace

std::expected<WavReader, base::IoError> WavReader::open(const std::filesystem::path& path) {
    WavReader reader;
    reader.file_.reset(platform::open_read_stream(path));
    if (!reader.file_) {
        return std::unexpected(base::IoError::from_errno(errno));
    }
    std::FILE* file = reader.file_.get();
    std::uint8_t riff[12];
    if (auto read = read_exact(file, riff, sizeof riff); !read) {
        return std::unexpected(read.error());
    }
    if (std::memcmp(riff, "RIFF", 4) != 0) {
        return std::unexpected(ill_formed("no RIFF tag found"));
    }
    if (std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return std::unexpected(ill_formed("no WAVE tag found"));
    }
    std::optional<Format> format;
    // Chunks are read until the data chunk; a file that ends first fails at the read of a chunk
    // header.
    for (;;) {
        std::uint8_t chunk_header[8];
        if (auto read = read_exact(file, chunk_header, sizeof chunk_header); !read) {
            return std::unexpected(read.error());
        }
        const std::uint32_t size = u32_at(chunk_header + 4);
        if (std::memcmp(chunk_header, "fmt ", 4) == 0) {
            std::vector<std::uint8_t> chunk(size);
            if (auto read = read_exact(file, chunk.data(), chunk.size()); !read) {
                return std::unexpected(read.error());
            }
            auto parsed = parse_fmt(chunk);
            if (!parsed) {
                return std::unexpected(parsed.error());
            }
            // A later fmt chunk replaces an earlier one.
            format = *parsed;
            // Chunks are padded to an even size.
            if (size % 2 != 0) {
                if (auto skipped = skip(file, 1); !skipped) {
                    return std::unexpected(skipped.error());
                }
            }
        } else if (std::memcmp(chunk_header, "data", 4) == 0) {
            if (!format) {
                return std::unexpected(ill_formed("missing fmt chunk"));
            }
            // block_align is never 0 here: parse_fmt requires it to equal channels times bytes per
            // sample, both above 0.
            if (size % format->block_align != 0) {
                return std::unexpected(ill_formed("data chunk length is not a multiple of sample size"));
            }
            reader.layout_ = format->wav;
            // Samples of all channels are counted one by one; for example, a 4000-byte stereo
            // 16-bit data chunk gives bytes_per_sample_ 2 and len_ 2000.
            reader.bytes_per_sample_ = static_cast<std::uint16_t>(format->block_align / format->wav.channels);
            reader.len_ = size / reader.bytes_per_sample_;
            reader.remaining_ = reader.len_;
            return reader;
        } else if (auto skipped = skip(file, size + size % 2); !skipped) {
            return std::unexpected(skipped.error());
        }
    }
}

std::expected<std::size_t, base::IoError> WavReader::read(std::span<std::int32_t> out) {
    if (layout_.sample_format != SampleFormat::Int) {
        return std::unexpected(base::IoError{base::IoErrorKind::InvalidData,
                                             "The sample format differs from the destination format."});
    }
    // An empty out, or no samples left, gives count 0 and returns 0 without consuming bytes.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
    bytes_.resize(count * bytes_per_sample_);
    if (auto read = read_exact(file_.get(), bytes_.data(), bytes_.size()); !read) {
        return std::unexpected(read.error());
    }
    const std::uint8_t* b = bytes_.data();
    switch (bytes_per_sample_) {
        case 1:
            for (std::size_t i = 0; i < count; ++i) {
                // 8-bit WAV samples are unsigned around 128: 0 gives -128 and 255 gives 127.
                out[i] = static_cast<std::int32_t>(b[i]) - 128;
            }
            break;
        case 2:
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = static_cast<std::int16_t>(u16_at(b + 2 * i));
            }
            break;
        case 3:
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t raw = b[3 * i] | (b[3 * i + 1] << 8) | (b[3 * i + 2] << 16);
                // Shifting the 24-bit value to the top and back with an arithmetic shift
                // sign-extends it: bytes FF FF FF give 0xFFFFFF00, then -1.
                out[i] = static_cast<std::int32_t>(raw << 8) >> 8;
            }
            break;
        default:
            // Only 4-byte samples reach here, because parse_fmt limits integer containers to 1 to
            // 4 bytes.
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = static_cast<std::int32_t>(u32_at(b + 4 * i));
            }
            break;
    }
    remaining_ -= count;
    return count;
}

std::expected<std::vector<std::int32_t>, base::IoError> WavReader::read_all() {
    // Grown block by block rather than sized from the header, which a damaged file may overstate.
    std::vector<std::int32_t> samples;
    constexpr std::size_t block = 1 << 16;
    while (remaining_ > 0) {
        const std::size_t done = samples.size();
        // Each pass reads at most 65536 samples; read either fills the whole new tail or fails, so
        // the loop ends when remaining_ reaches 0.
        samples.resize(done + static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, block)));
        auto read = this->read(std::span(samples).subspan(done));
        if (!read) {
            return std::unexpected(read.error());
        }
    }
    return samples;
}

}  // namespace recorder_core::audio
