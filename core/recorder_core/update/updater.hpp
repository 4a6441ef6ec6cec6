#pragma once
// The self-updater as the application sees it: check for a release, download its package with progress,
// install it. The application's schedule, status and installation logic work against this interface; the
// program uses `SelfUpdater` (self_updater.hpp), tests of that logic a scripted one.
//
// Threading contract: every operation blocks the calling thread (network, disk) and may be called from any
// thread; the caller runs one installation at a time. Hold no lock while calling.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "recorder_core/update/release_manifest.hpp"
#include "recorder_core/update/update_error.hpp"

namespace recorder_core::update {

// Called for every piece of the package as it arrives: its length and the size the server announced.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> announced)>;

// A downloaded package whose signature has been verified, held in memory until it is installed.
struct Package {
    std::string bytes;
};

class Updater {
  public:
    virtual ~Updater() = default;
    // A release newer than the running version, none when the endpoint offers none (HTTP 204 or a version
    // that is not newer), or the error text of a failed check. Bounded by `timeout` as a whole.
    virtual std::expected<std::optional<Release>, UpdateError> check(std::chrono::milliseconds timeout,
                                                                     std::stop_token stop) = 0;
    // The release's package, its signature verified against the built-in key and its signed version equal
    // to the release's; bounded by `timeout` as a whole.
    virtual std::expected<Package, UpdateError> download(const Release& release,
                                                         std::chrono::milliseconds timeout,
                                                         const ChunkCallback& on_chunk,
                                                         std::stop_token stop) = 0;
    // Verifies the package once more and makes it the version the next start runs.
    virtual std::expected<void, UpdateError> install(const Release& release, const Package& package) = 0;
};

}  // namespace recorder_core::update
