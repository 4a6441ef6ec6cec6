/*
 * Plays a software updater whose answers the test writes in advance. check hands out queued
 * outcomes in order and gives nullopt once the queue is empty. download reports the scripted chunk
 * lengths through the callback, runs the during-download hook and then returns the scripted error
 * or a package. install returns the set error or success. Every call is counted, and the last
 * check and download timeouts are kept for assertions; all of this state sits under one mutex, and
 * the hooks run outside it.
 */
#include "support/scripted_updater.hpp"

namespace testing_support {

using recorder_core::update::Package;
using recorder_core::update::Release;
using recorder_core::update::UpdateError;

void ScriptedUpdater::queue_check(CheckOutcome outcome) {
    std::lock_guard lock(mutex_);
    checks_queued_.push_back(std::move(outcome));
}

void ScriptedUpdater::script_download(std::vector<std::size_t> chunk_lengths,
                                      std::optional<std::uint64_t> announced,
                                      std::optional<UpdateError> download_error) {
    std::lock_guard lock(mutex_);
    // Replaces the whole download script; every later download replays it until it is scripted
    // again.
    chunk_lengths_ = std::move(chunk_lengths);
    announced_ = announced;
    download_error_ = std::move(download_error);
}

void ScriptedUpdater::set_during_download(std::function<void()> during_download) {
    std::lock_guard lock(mutex_);
    during_download_ = std::move(during_download);
}

void ScriptedUpdater::set_install_error(std::optional<UpdateError> error) {
    std::lock_guard lock(mutex_);
    install_error_ = std::move(error);
}

void ScriptedUpdater::set_on_check(std::function<void()> on_check) {
    std::lock_guard lock(mutex_);
    on_check_ = std::move(on_check);
}

int ScriptedUpdater::checks() const {
    std::lock_guard lock(mutex_);
    return checks_;
}

int ScriptedUpdater::downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
}

int ScriptedUpdater::installs() const {
    std::lock_guard lock(mutex_);
    return installs_;
}

std::chrono::milliseconds ScriptedUpdater::last_check_timeout() const {
    std::lock_guard lock(mutex_);
    return last_check_timeout_;
}

std::chrono::milliseconds ScriptedUpdater::last_download_timeout() const {
    std::lock_guard lock(mutex_);
    return last_download_timeout_;
}

ScriptedUpdater::CheckOutcome ScriptedUpdater::check(std::chrono::milliseconds timeout, std::stop_token) {
    std::function<void()> on_check;
    {
        std::lock_guard lock(mutex_);
        // The hook is copied and then run without the lock, so it may call back in, e.g.
        // queue_check, before this check takes its outcome.
        on_check = on_check_;
    }
    if (on_check) {
        on_check();
    }
    std::lock_guard lock(mutex_);
    // The check is counted even when no outcome is queued.
    ++checks_;
    last_check_timeout_ = timeout;
    if (checks_queued_.empty()) {
        return std::nullopt;
    }
    auto outcome = std::move(checks_queued_.front());
    // Outcomes leave from the front: with A then B queued, the first check gives A, the second B
    // and the third nullopt.
    checks_queued_.erase(checks_queued_.begin());
    return outcome;
}

std::expected<Package, UpdateError> ScriptedUpdater::download(
    const Release&, std::chrono::milliseconds timeout, const recorder_core::update::ChunkCallback& on_chunk,
    std::stop_token) {
    std::vector<std::size_t> chunks;
    std::optional<std::uint64_t> announced;
    std::function<void()> during;
    std::optional<UpdateError> error;
    {
        std::lock_guard lock(mutex_);
        ++downloads_;
        last_download_timeout_ = timeout;
        // The script is copied under the lock so the callback and hook run unlocked and may
        // rescript the next download.
        chunks = chunk_lengths_;
        announced = announced_;
        during = during_download_;
        error = download_error_;
    }
    for (std::size_t length : chunks) {
        // Every chunk carries the same announced total; e.g. chunks {100, 200} announced as 300
        // call on_chunk(100, 300) and then on_chunk(200, 300). The stop token is never consulted.
        on_chunk(length, announced);
    }
    if (during) {
        during();
    }
    // The error comes after all chunks and the hook, so even a failing download reports its
    // progress first.
    if (error) {
        return std::unexpected(*error);
    }
    return Package{"package"};
}

std::expected<void, UpdateError> ScriptedUpdater::install(const Release&, const Package&) {
    std::lock_guard lock(mutex_);
    // The install is counted even when it fails.
    ++installs_;
    if (install_error_) {
        return std::unexpected(*install_error_);
    }
    return {};
}

Release release_of(std::string version) {
    // Only the version varies; the other release fields are fixed values.
    return Release{std::move(version), "", std::nullopt, "https://example.invalid/p.tar.gz", "signature"};
}

}  // namespace testing_support
