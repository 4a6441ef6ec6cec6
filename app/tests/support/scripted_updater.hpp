#pragma once
// A self-updater that answers what the test scripted, for the application's update logic: checks answer
// queued outcomes in order (none once the queue is empty), a download plays chunks to the callback and
// answers a package or an error, an installation answers a result. Every call is counted. Thread-safe.
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "recorder_core/update/updater.hpp"

namespace testing_support {

class ScriptedUpdater final : public recorder_core::update::Updater {
  public:
    using CheckOutcome =
        std::expected<std::optional<recorder_core::update::Release>, recorder_core::update::UpdateError>;

    void queue_check(CheckOutcome outcome);
    // The download plays `chunk_lengths` with `announced`, runs `during_download` (if any), then answers
    // `download_error` or a package.
    void script_download(std::vector<std::size_t> chunk_lengths, std::optional<std::uint64_t> announced,
                         std::optional<recorder_core::update::UpdateError> download_error = std::nullopt);
    void set_during_download(std::function<void()> during_download);
    void set_install_error(std::optional<recorder_core::update::UpdateError> error);
    // Runs at the start of every check (outside the updater's lock).
    void set_on_check(std::function<void()> on_check);

    int checks() const;
    int downloads() const;
    int installs() const;
    // The time-out of the last check and of the last download.
    std::chrono::milliseconds last_check_timeout() const;
    std::chrono::milliseconds last_download_timeout() const;

    CheckOutcome check(std::chrono::milliseconds timeout, std::stop_token stop) override;
    std::expected<recorder_core::update::Package, recorder_core::update::UpdateError> download(
        const recorder_core::update::Release& release, std::chrono::milliseconds timeout,
        const recorder_core::update::ChunkCallback& on_chunk, std::stop_token stop) override;
    std::expected<void, recorder_core::update::UpdateError> install(
        const recorder_core::update::Release& release,
        const recorder_core::update::Package& package) override;

  private:
    mutable std::mutex mutex_;
    std::vector<CheckOutcome> checks_queued_;
    std::vector<std::size_t> chunk_lengths_{1000};
    std::optional<std::uint64_t> announced_{1000};
    std::optional<recorder_core::update::UpdateError> download_error_;
    std::function<void()> during_download_;
    std::optional<recorder_core::update::UpdateError> install_error_;
    std::function<void()> on_check_;
    int checks_ = 0;
    int downloads_ = 0;
    int installs_ = 0;
    std::chrono::milliseconds last_check_timeout_{0};
    std::chrono::milliseconds last_download_timeout_{0};
};

// A release of `version` as a check finds it.
recorder_core::update::Release release_of(std::string version);

}  // namespace testing_support
