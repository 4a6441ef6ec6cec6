/*
 * Uploads one call's transcript to the CRM. upload_transcript first claims the call in the state's
 * uploading set through begin_upload, which refuses calls already uploaded to this server and
 * calls still recording. While the guard holds the claim, ClaimedUpload reads the call, builds the
 * document, picks a key, sends the document and records the CRM id. A refused key is discarded and
 * one fresh login is tried. A call that was uploaded but could not be saved locally is remembered,
 * so that it is not sent twice. The page is told when the claim starts and again after it ends.
 */
#include "quillmoor_lib/backend/upload.hpp"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "quillmoor_lib/backend/backend_key.hpp"
#include "quillmoor_lib/backend/backend_log.hpp"
#include "quillmoor_lib/commands/blocking_pool.hpp"
#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/upload_set.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/backend/backend_login.hpp"
#include "recorder_core/read_models/upload_document.hpp"
#include "recorder_core/store/store.hpp"

namespace quillmoor_lib::backend {
namespace {

using recorder_core::backend::BackendClient;
using recorder_core::backend::BackendError;
using recorder_core::backend::key_needs_login;
using recorder_core::backend::StoredKey;
using recorder_core::store::CallId;
using Outcome = std::expected<void, std::string>;

// Used both when claiming the call and when reading it, so both refusals carry the same text.
constexpr std::string_view not_transcribed = "Das Gespräch ist noch nicht transkribiert";

bool is_key_invalid(const BackendError& error) {
    return std::holds_alternative<BackendError::KeyInvalid>(error.detail);
}

// One upload of a claimed call, from reading it to recording the CRM id.
class ClaimedUpload {
  public:
    // The client is built once from the configured server. document_ is filled by run before any
    // send uses it.
    ClaimedUpload(const state::AppHandle& app, CallId id, KeySource& keys)
        : app_(app), id_(id), keys_(keys), client_(backend_client(app)) {}

    Outcome run() {
        // The outer error comes from the pool and the inner one from the state; either ends the
        // upload before anything is sent.
        auto call = commands::on_blocking_pool(app_, [&] { return commands::get_call(app_.state(), id_); });
        if (!call || !*call) {
            return std::unexpected(!call ? call.error() : call->error().text);
        }
        // A call without a transcription time is refused before any key is looked up or any
        // network call is made.
        if (!(*call)->call.transcribed_at) {
            return std::unexpected(std::string(not_transcribed));
        }
        auto document = recorder_core::read_models::build_upload_document(**call);
        if (!document) {
            return std::unexpected(document.error());
        }
        document_ = std::move(*document);
        // An absent key is not an error here: first_key turns it into a login.
        auto stored = commands::on_blocking_pool(app_, [&] { return current_backend_key(app_.state()); });
        if (!stored) {
            return std::unexpected(stored.error());
        }
        auto crm_transcript_id = send_with_renewal(*stored);
        if (!crm_transcript_id) {
            log()->warn("call {}: upload failed: {}", id_, crm_transcript_id.error());
            return std::unexpected(crm_transcript_id.error());
        }
        log()->info("call {}: transcript uploaded (CRM id {})", id_, *crm_transcript_id);
        return record(*crm_transcript_id);
    }

  private:
    // The first key: the stored one, unless there is none or it expires within a minute.
    std::expected<std::string, std::string> first_key(const std::optional<StoredBackendKey>& stored) {
        // Converts the stored key to the core's form; an unknown expiry stays unset, and
        // key_needs_login decides what that means.
        std::optional<StoredKey> usable;
        if (stored) {
            usable = StoredKey{stored->key, std::nullopt};
            if (stored->expires_at) {
                usable->expires_at = stored->expires_at->instant;
            }
        }
        // A login is needed when key_needs_login says so for the current instant; otherwise the
        // stored key is used as it is.
        if (key_needs_login(usable, app_.wall_clock().now_local().instant)) {
            return keys_.login();
        }
        return stored->key;
    }

    std::expected<std::string, BackendError> send(const std::string& key) {
        auto sent =
            commands::on_blocking_pool(app_, [&] { return client_.upload_transcript(key, document_); });
        if (!sent) {
            // A pool failure counts as Unreachable, so it never discards the key or triggers a new
            // login.
            return std::unexpected(BackendError{BackendError::Unreachable{sent.error()}});
        }
        return std::move(*sent);
    }

    // The CRM id, or the text of why there is none. A refused key is forgotten and replaced by one new login.
    std::expected<std::string, std::string> send_with_renewal(const std::optional<StoredBackendKey>& stored) {
        auto key = first_key(stored);
        if (!key) {
            return key;
        }
        auto sent = send(*key);
        // Only an explicit KeyInvalid starts the renewal; any other error goes straight to its
        // display text.
        if (!sent && is_key_invalid(sent.error())) {
            keys_.key_refused(*key);
            // Exactly one login and one resend. If the new key is refused too, it is discarded as
            // well, but there is no further attempt.
            key = keys_.login();
            if (!key) {
                return key;
            }
            sent = send(*key);
            if (!sent && is_key_invalid(sent.error())) {
                keys_.key_refused(*key);
            }
        }
        if (!sent) {
            return std::unexpected(sent.error().display());
        }
        return std::move(*sent);
    }

    Outcome record(const std::string& crm_transcript_id) {
        auto marked = commands::on_blocking_pool(
            app_, [&] { return mark_uploaded(app_.state(), id_, crm_transcript_id); });
        // The outer expected is the pool's and the inner one the store's; only both succeeding
        // counts as saved.
        if (marked && *marked) {
            return {};
        }
        const std::string error = !marked ? marked.error() : marked->error().text;
        // The server has the transcript: a second upload would store it twice.
        app_.state().uploads().remember_unsaved(id_);
        log()->error("call {}: uploaded (CRM id {}) but could not save locally: {}", id_, crm_transcript_id,
                     error);
        return std::unexpected(uploaded_unsaved_message(crm_transcript_id, error));
    }

    const state::AppHandle& app_;
    const CallId id_;
    KeySource& keys_;
    const BackendClient client_;
    std::string document_;
};

}  // namespace

state::AppResult<state::UploadGuard> begin_upload(state::AppState& state, CallId id) {
    // The check runs inside begin, and its error becomes the claim's error, so a call that fails
    // it is never claimed.
    return state.uploads().begin(id, [&]() -> state::AppResult<void> {
        auto call = state.require_call(id);
        if (!call) {
            return std::unexpected(call.error());
        }
        // Only an upload to the currently configured server counts; a call uploaded to another
        // server may be sent again.
        if (call->crm_transcript_id && call->crm_base_url &&
            *call->crm_base_url == state.backend_base_url()) {
            return state::app_error(std::string(state::UploadSet::already_uploaded));
        }
        // A call still being recorded (or a start's row, or a recording's leftover) has no transcript, so the
        // upload would refuse it anyway; the recording's own end may delete such a row without asking the
        // uploading set, so it is never claimed.
        if (call->status == recorder_core::store::CallStatus::Recording) {
            return state::app_error(std::string(not_transcribed));
        }
        return {};
    });
}

state::AppResult<void> mark_uploaded(state::AppState& state, CallId id, std::string_view crm_transcript_id) {
    auto call = state.require_call(id);
    if (!call) {
        return std::unexpected(call.error());
    }
    // The CRM id is saved together with the server and the local time, which is what begin_upload
    // later checks against.
    auto stored = state.store().set_crm_upload(id, crm_transcript_id, state.backend_base_url(),
                                               state.wall_clock().now_local());
    if (!stored) {
        return state::app_error(
            fmt::format("Upload konnte nicht vermerkt werden: {}", stored.error().display()));
    }
    return {};
}

Outcome upload_transcript(const state::AppHandle& app, CallId id, KeySource& keys) {
    // Claiming reads the store, so it runs on the blocking pool. The outer error comes from the
    // pool, the inner one from the check.
    auto claim = commands::on_blocking_pool(app, [&] { return begin_upload(app.state(), id); });
    if (!claim || !*claim) {
        return std::unexpected(!claim ? claim.error() : claim->error().text);
    }
    Outcome outcome;
    {
        // The guard is taken before the first event, so the page sees the call as being uploaded
        // while ClaimedUpload runs.
        state::UploadGuard uploading = std::move(**claim);
        state::emit_call_updated(app, id);
        outcome = ClaimedUpload(app, id, keys).run();
    }  // the call leaves the uploading set before the page reloads it
    state::emit_call_updated(app, id);
    return outcome;
}

// The message tells the user not to upload again, since the server already holds this transcript
// under the given id.
std::string uploaded_unsaved_message(std::string_view crm_transcript_id, std::string_view error) {
    return fmt::format("Hochgeladen (ID {}), aber lokal nicht gespeichert: {} – nicht erneut hochladen",
                       crm_transcript_id, error);
}

}  // namespace quillmoor_lib::backend
