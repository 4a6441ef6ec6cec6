/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged; write_file truncates
 * first.
 */
#include "support/whole_file.hpp"

#include <fstream>
#include <sstream>

namespace testing_support {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return std::move(content).str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_support
