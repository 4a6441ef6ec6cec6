#include "support/temp_dir.hpp"

#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

namespace testing_support {

// A fresh folder under a random name: creating it fails when the name is taken, so two tests never share one.
TempDir::TempDir(const std::filesystem::path& under) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = under / ("quillmoor-test-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
            path_ = candidate;
            return;
        }
    }
    std::abort();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testing_support
