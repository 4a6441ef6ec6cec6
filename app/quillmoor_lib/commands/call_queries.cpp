/*
 * Answers the page's call queries and applies its edits of a call against the store, turning each
 * store failure into the page's error text. Reads go through `or_store_text`, which passes the
 * store error's own display text, while some edits put a German prefix before it. Each edit first
 * looks the call up with `require_call`, so a missing call answers that lookup error before the
 * store is changed. Briefs and pending prompts share one field writer, so their JSON differs only
 * by `more_waiting`.
 */
#include "quillmoor_lib/commands/call_queries.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/call_list.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/upload_set.hpp"
#include "recorder_core/base/json_writer.hpp"
#include "recorder_core/base/try.hpp"
#include "recorder_core/playback/playback.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/transcript/speaker_key.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace quillmoor_lib::commands {

namespace read_models = recorder_core::read_models;

namespace {

// A read's store failure answers the store error's own text.
template <typename T>
state::AppResult<T> or_store_text(recorder_core::store::StoreResult<T> result) {
    // A failed read answers the store error's display text unchanged, with no prefix.
    if (!result) {
        return state::app_error(result.error().display());
    }
    // A `StoreResult<void>` has no value to move, so the void case answers an empty success.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

state::AppError unknown_speaker(std::string_view key) {
    return state::AppError{fmt::format("Unbekannter Sprecher: {}", key)};
}

// The language comes from `effective_language`, given the settings' default language as read at
// this call.
CallBrief brief_of(state::AppState& state, const recorder_core::store::CallRecord& call) {
    return CallBrief{
        .id = call.id,
        .app = call.app,
        .started_at = call.started_at,
        .ended_at = call.ended_at,
        .duration_secs = read_models::duration_secs(call),
        .language = read_models::effective_language(call, state.settings().default_language()),
    };
}

void write_brief_fields(recorder_core::base::json::JsonWriter& out, const CallBrief& value) {
    out.key("id").integer(value.id);
    out.key("app").string(value.app);
    out.key("started_at").string(read_models::page_time(value.started_at));
    // `ended_at` is optional, so it goes through `write_time`, while `started_at` is always
    // written as a page time.
    read_models::write_time(out.key("ended_at"), value.ended_at);
    out.key("duration_secs").integer(value.duration_secs);
    out.key("language").string(value.language);
}

}  // namespace

std::string json_text(const CallBrief& value) {
    recorder_core::base::json::JsonWriter out;
    out.begin_object();
    write_brief_fields(out, value);
    out.end_object();
    return out.take();
}

std::string json_text(const PendingPrompt& value) {
    recorder_core::base::json::JsonWriter out;
    out.begin_object();
    write_brief_fields(out, value);
    // The pending prompt adds only `more_waiting` to the brief's fields, inside the same object.
    out.key("more_waiting").unsigned_integer(value.more_waiting);
    out.end_object();
    return out.take();
}

std::string json_text(const std::optional<PendingPrompt>& value) {
    // No pending prompt answers the JSON literal null rather than an empty object.
    return value ? json_text(*value) : "null";
}

state::AppResult<std::string> list_calls(state::AppState& state) {
    // The list's text itself comes from `CallList`; only its store failure is converted here.
    return or_store_text(state.call_list().text());
}

state::AppResult<read_models::CallDetail> get_call(state::AppState& state, recorder_core::store::CallId id) {
    // Each `QM_TRY` returns its error at once, so a missing call answers before segments, names or
    // merges are loaded.
    auto call = QM_TRY(state.require_call(id));
    auto segments = QM_TRY(or_store_text(state.store().load_segments(id)));
    auto names = QM_TRY(or_store_text(state.store().load_speaker_names(id)));
    auto merges = QM_TRY(or_store_text(state.store().load_speaker_merges(id)));
    std::string default_language = state.settings().default_language();
    auto detail = read_models::build_call_detail(call, std::move(segments), std::move(names), merges,
                                                 state.backend_base_url(), default_language);
    // Whether an upload is running and whether audio exists are set after building, from the
    // upload set and the playback check rather than from the store rows.
    detail.uploading = state.uploads().is_uploading(id);
    detail.audio_available = recorder_core::playback::call_audio_available(call);
    return detail;
}

state::AppResult<CallBrief> get_call_brief(state::AppState& state, recorder_core::store::CallId id) {
    auto call = QM_TRY(state.require_call(id));
    return brief_of(state, call);
}

state::AppResult<void> rename_call(state::AppState& state, recorder_core::store::CallId id,
                                   const std::optional<std::string>& title) {
    // The lookup comes first, so renaming a missing call answers the lookup error, not a store
    // error.
    QM_TRY(state.require_call(id));
    return or_store_text(state.store().set_title(id, title));
}

state::AppResult<void> rename_speaker(state::AppState& state, recorder_core::store::CallId id,
                                      std::string_view speaker_key, std::string_view name) {
    // The key's form is checked before the call lookup, so a malformed key answers "Unbekannter
    // Sprecher" even when the call is missing too.
    if (!recorder_core::transcript::SpeakerKey::parse(speaker_key)) {
        return std::unexpected(unknown_speaker(speaker_key));
    }
    QM_TRY(state.require_call(id));
    std::string_view trimmed = recorder_core::unicode_text::trim_white_space(name);
    // A name that trims to nothing clears the stored name instead of saving an empty one.
    auto stored = trimmed.empty() ? state.store().clear_speaker_name(id, speaker_key)
                                  : state.store().set_speaker_name(id, speaker_key, trimmed);
    if (!stored) {
        return state::app_error(
            fmt::format("Name konnte nicht gespeichert werden: {}", stored.error().display()));
    }
    return {};
}

state::AppResult<void> merge_speakers(state::AppState& state, recorder_core::store::CallId id,
                                      std::string_view from_key, std::string_view into_key) {
    QM_TRY(state.require_call(id));
    auto segments = QM_TRY(or_store_text(state.store().load_segments(id)));
    // The speakers as transcribed, before any merge.
    auto transcribed = [&](std::string_view key) {
        return std::ranges::any_of(segments,
                                   [&](const auto& segment) { return segment.speaker.to_key() == key; });
    };
    // Both keys must appear in at least one segment, and `from_key` is checked first: when both
    // are unknown the answer names `from_key`, and when only `into_key` is unknown it names
    // `into_key`.
    for (std::string_view key : {from_key, into_key}) {
        if (!transcribed(key)) {
            return std::unexpected(unknown_speaker(key));
        }
    }
    return or_store_text(state.store().merge_speaker(id, from_key, into_key));
}

state::AppResult<void> unmerge_speaker(state::AppState& state, recorder_core::store::CallId id,
                                       std::string_view from_key) {
    QM_TRY(state.require_call(id));
    // Unlike `merge_speakers`, no key is checked against the segments here; only the store's
    // failure is reported, behind the German prefix.
    auto removed = state.store().remove_speaker_merge(id, from_key);
    if (!removed) {
        return state::app_error(
            fmt::format("Zusammenführung konnte nicht aufgehoben werden: {}", removed.error().display()));
    }
    return {};
}

std::optional<PendingPrompt> get_pending_prompt(state::AppState& state) {
    // The front entry is read once, and its count of waiting calls goes into the prompt with its
    // brief.
    auto front = state.prompts().front();
    if (!front) {
        return std::nullopt;
    }
    return PendingPrompt{brief_of(state, front->call), front->more_waiting};
}

}  // namespace quillmoor_lib::commands
