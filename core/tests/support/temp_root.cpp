/*
 * Saves TMPDIR if it is set, then overwrites it with the folder; the destructor puts the saved
 * value back or unsets it.
 */
#include "support/temp_root.hpp"

#include <cstdlib>

namespace testing_support {

TempRootIn::TempRootIn(const std::filesystem::path& folder) {
    if (const char* before = std::getenv("TMPDIR")) {
        before_ = before;
    }
    ::setenv("TMPDIR", folder.c_str(), 1);
}

TempRootIn::~TempRootIn() {
    if (before_) {
        ::setenv("TMPDIR", before_->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

}  // namespace testing_support
