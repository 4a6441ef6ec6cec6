/*
 * Answers the page's questions about the pending update and keeps the version memo. `get_update`
 * copies the pending version under its lock, then builds the answer through `update_info` outside
 * that lock, so the busy test of `AppState` never runs while it is held. `remember_app_version`
 * compares the memo's trimmed text with the running version and rewrites the file only when they
 * differ.
 */
#include "quillmoor_lib/update/update_status.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/json_writer.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/base/utf8.hpp"
#include "recorder_core/platform/file_io.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace quillmoor_lib::update {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << file.rdbuf();
    // A read error or bytes that are not valid UTF-8 make the memo count as unreadable, so the
    // version is treated as changed and the file is rewritten.
    if (file.bad() || !recorder_core::base::utf8::is_valid(content.view())) {
        return std::nullopt;
    }
    return std::move(content).str();
}

void warn_not_remembered(std::string_view error) {
    recorder_core::base::logging::get(state::log_targets::updater)
        ->warn("could not remember the app version: {}", error);
}

}  // namespace

std::string json_text(const UpdateInfo& info) {
    return recorder_core::base::json::JsonWriter()
        .begin_object()
        .key("version")
        .string(info.version)
        .key("can_install")
        .boolean(info.can_install)
        .end_object()
        .take();
}

UpdateInfo update_info(const state::AppHandle& app, std::string version) {
    return UpdateInfo{std::move(version), !app.state().is_busy()};
}

std::optional<UpdateInfo> get_update(const state::AppHandle& app, Updates& updates) {
    std::string version;
    {
        std::lock_guard pending(updates.pending.lock);
        if (!updates.pending.update) {
            return std::nullopt;
        }
        // Copied, not referenced, so the lock can be released before `is_busy` is asked.
        version = updates.pending.update->version;
    }
    return update_info(app, std::move(version));
}

bool remember_app_version(const std::filesystem::path& memo, std::string_view version) {
    auto content = read_text(memo);
    // Example: a memo holding "0.4.0" with a trailing newline, against version "0.4.0", trims to
    // equal and returns false without writing.
    if (content && recorder_core::unicode_text::trim_white_space(*content) == version) {
        return false;
    }
    // Written private to the user, its folder too when it is missing.
    if (auto written = recorder_core::platform::replace_file_durably(memo, version); !written) {
        // A failed write still returns true, and the memo keeps its old text, so the next start
        // compares against that text again.
        warn_not_remembered(written.error().display());
    }
    return true;
}

}  // namespace quillmoor_lib::update
