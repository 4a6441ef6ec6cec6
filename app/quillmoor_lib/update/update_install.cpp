/*
 * Downloads and installs the pending update, then restarts into it. install_update claims the
 * installing flag and copies the pending release. It refuses while a recording or call work runs,
 * then downloads with progress events, claims the recording devices, installs and restarts. Each
 * failure goes through fail, which clears the flag again; a successful run leaves it set.
 */
#include "quillmoor_lib/update/update_install.hpp"

#include <fmt/format.h>

#include <optional>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_core/base/json_writer.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib::update {
namespace {

constexpr std::string_view busy_refusal = "Nach der laufenden Aufnahme/Verarbeitung möglich";

// How far the download has come, and the step ("update-progress" is sent once per step): whole percent of
// the announced size, or whole mebibytes when the server announced none (or 0).
class DownloadProgress {
  public:
    explicit DownloadProgress(const state::AppHandle& app) : app_(app) {}

    void on_chunk(std::size_t length, std::optional<std::uint64_t> total) {
        downloaded_ += length;
        // For example, with a total of 1000 bytes, 250 bytes downloaded give step 25. With no
        // total, 3 MiB plus a few bytes give step 3. The first chunk always sends, since
        // last_step_ starts empty.
        std::uint64_t step = total && *total != 0 ? downloaded_ * 100 / *total : downloaded_ / 1048576;
        if (last_step_ == step) {
            return;
        }
        last_step_ = step;
        recorder_core::base::json::JsonWriter json;
        json.begin_object().key("downloaded").unsigned_integer(downloaded_).key("total");
        if (total) {
            json.unsigned_integer(*total);
        } else {
            json.null();
        }
        state::send_event(app_, state::events::update_progress, json.end_object().take());
    }

  private:
    const state::AppHandle& app_;
    std::uint64_t downloaded_ = 0;
    std::optional<std::uint64_t> last_step_;
};

// Clears `installing` again, logs and answers the text.
std::expected<void, std::string> fail(Updates& updates, std::string text) {
    updates.pending.installing.store(false);
    recorder_core::base::logging::get(state::log_targets::updater)->error("update failed: {}", text);
    return std::unexpected(std::move(text));
}

}  // namespace

std::expected<void, std::string> install_update(const state::AppHandle& app, Updates& updates) {
    // exchange answers the previous value, so only the first of two callers sees false and goes
    // on. Every later refusal must clear the flag through fail.
    if (updates.pending.installing.exchange(true)) {
        return std::unexpected(std::string("Das Update wird bereits installiert"));
    }
    std::optional<recorder_core::update::Release> release;
    {
        std::lock_guard pending(updates.pending.lock);
        // Copied under the lock, so a check replacing the pending update meanwhile cannot change
        // the release being installed.
        release = updates.pending.update;
    }
    if (!release) {
        return fail(updates, "Kein Update verfügbar");
    }
    // Refused before downloading; checked again after the devices are claimed, because call work
    // may begin during the download.
    if (app.state().is_busy() || app.state().has_call_work()) {
        return fail(updates, std::string(busy_refusal));
    }

    auto log = recorder_core::base::logging::get(state::log_targets::updater);
    log->info("downloading update {}", release->version);
    DownloadProgress progress(app);
    auto package =
        updates.updater().download(*release, update_download_timeout,
                                   [&progress](std::size_t length, std::optional<std::uint64_t> total) {
                                       progress.on_chunk(length, total);
                                   },
                                   {});
    if (!package) {
        return fail(updates, fmt::format("Download fehlgeschlagen: {}", package.error().display()));
    }

    // Held until the process is replaced, so no recording can start that the restart would kill; a failure
    // below releases it.
    auto devices = app.state().recording().claim_devices(busy_refusal);
    if (!devices || app.state().has_call_work()) {
        return fail(updates, std::string(busy_refusal));
    }
    log->info("installing update {}", release->version);
    if (auto installed = updates.updater().install(*release, *package); !installed) {
        return fail(updates, fmt::format("Installation fehlgeschlagen: {}", installed.error().display()));
    }
    if (auto restarted = updates.restart(); !restarted) {
        return fail(updates, fmt::format("Neustart fehlgeschlagen: {}", restarted.error()));
    }
    return {};
}

}  // namespace quillmoor_lib::update
