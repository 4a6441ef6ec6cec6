#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// Makes `folder` the system's temporary folder for its scope. The child that runs a death test's statement
// starts the test anew and dies without removing the folders it made; made inside a folder the test itself
// removes, they go with it.
class TempRootIn {
  public:
    explicit TempRootIn(const std::filesystem::path& folder);
    ~TempRootIn();
    TempRootIn(const TempRootIn&) = delete;
    TempRootIn& operator=(const TempRootIn&) = delete;

  private:
    std::optional<std::string> before_;
};

}  // namespace testing_support
