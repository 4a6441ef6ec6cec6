#pragma once
// Whole files as the tests read and write them: bytes as they are, no line-end translation.
#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

// The file's bytes, "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file's bytes with `bytes`, making the file if it is not there.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace testing_support
