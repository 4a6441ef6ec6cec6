#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// Runs SQL on its own connection to a database file, for building files by hand and for looking at rows no
// store operation shows. Every failure fails the current test.
class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& path);

    void exec(std::string_view statements);
    // The first column of the first row as text ("NULL" for NULL, "" when there is no row).
    std::string text(std::string_view query);
    std::int64_t integer(std::string_view query);
    // Every row of `query`, its columns joined with "|", the rows with ";".
    std::string rows(std::string_view query);
    std::vector<std::vector<std::string>> table(std::string_view query);

  private:
    recorder_core::store::sqlite::Database db_;
};

// A store opened on "calls.sqlite" in a fresh temporary folder.
class StoreFile {
  public:
    StoreFile();

    std::filesystem::path path() const { return dir_ / "calls.sqlite"; }
    recorder_core::store::Store& store() { return store_; }
    RawDb raw() const { return RawDb(path()); }

  private:
    TempDir dir_;
    recorder_core::store::Store store_;
};

}  // namespace testing_support
