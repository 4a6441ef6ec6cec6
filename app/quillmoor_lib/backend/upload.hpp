#pragma once
// Sending one call's transcript to the CRM server. The call is claimed for the whole upload (a second upload
// of it is refused meanwhile) and the page is told when it starts and ends being uploaded. The key is the
// stored one unless it is about to expire; a key the server refuses is forgotten and replaced by one new
// login, and the document is sent once more.
//
// Threading: `upload_transcript` blocks (it waits for the blocking pool, the server and possibly the login):
// run it as a task, holding no lock.
#include <expected>
#include <string>
#include <string_view>

#include "quillmoor_lib/backend/login_flow.hpp"
#include "quillmoor_lib/state/app_error.hpp"
#include "quillmoor_lib/state/app_handle.hpp"
#include "quillmoor_lib/state/upload_set.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {
class AppState;
}  // namespace quillmoor_lib::state

namespace quillmoor_lib::backend {

// Claims the call for an upload: "Wird bereits hochgeladen", "Bereits hochgeladen" (also when the call holds
// a CRM id of this server), "Das Gespräch ist noch nicht transkribiert" for a row still "recording",
// "Gespräch nicht gefunden" or the store error's text.
state::AppResult<state::UploadGuard> begin_upload(state::AppState& state, recorder_core::store::CallId id);
// Stores the CRM transcript id, this server and now; "Upload konnte nicht vermerkt werden: {}".
state::AppResult<void> mark_uploaded(state::AppState& state, recorder_core::store::CallId id,
                                     std::string_view crm_transcript_id);

// The body of `upload_transcript`: nothing on success, else the German text for the page.
std::expected<void, std::string> upload_transcript(const state::AppHandle& app,
                                                   recorder_core::store::CallId id, KeySource& keys);

// The answer when the server took the transcript but its id could not be kept.
std::string uploaded_unsaved_message(std::string_view crm_transcript_id, std::string_view error);

}  // namespace quillmoor_lib::backend
