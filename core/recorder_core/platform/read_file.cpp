/*
 * Reads a whole file into a string through read_some calls into an 8 KiB stack buffer, stopping
 * when a read returns zero bytes.
 */
#include "recorder_core/platform/file_io.hpp"

namespace recorder_core::platform {

std::expected<std::string, base::IoError> read_file(const std::filesystem::path& path) {
    auto file = open_file(path, OpenMode::Read);
    if (!file) {
        return std::unexpected(file.error());
    }
    std::string text;
    std::uint8_t buffer[8192];
    for (;;) {
        const auto got = read_some(file->get(), buffer);
        if (!got) {
            // On a read error, the text read so far is dropped.
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            return text;
        }
        // Bytes are appended unchanged, with no check of their encoding.
        text.append(reinterpret_cast<const char*>(buffer), *got);
    }
}

}  // namespace recorder_core::platform
