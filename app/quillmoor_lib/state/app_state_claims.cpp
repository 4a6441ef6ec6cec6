// The busy claims: the audio devices, the processing set, the uploading set and the uploaded-but-unrecorded
// set, with the upload bookkeeping. The checks and the claim of `begin_upload` happen under one holding of
// the uploading set's lock, so two uploads of one call cannot both pass them.
#include <fmt/format.h>

#include "quillmoor_lib/state/app_state.hpp"

namespace quillmoor_lib {

AppResult<recorder_core::store::CallRecord> AppState::require_call(CallId id) {
    auto call = store_.call_by_id(id);
    if (!call) {
        return app_error(call.error().display());
    }
    if (!*call) {
        return app_error("Gespräch nicht gefunden");
    }
    return std::move(**call);
}

AppResult<DevicesClaim> AppState::claim_audio_devices(std::string_view refusal) {
    if (devices_busy_.exchange(true)) {
        // The flag belongs to the claim that set it.
        return app_error(std::string(devices_busy_refusal));
    }
    DevicesClaim claim(devices_busy_);
    bool recording = recording_slot_.lock()->has_value();
    if (recording) {
        return app_error(std::string(refusal));  // `claim` clears the flag again
    }
    return claim;
}

bool AppState::try_begin_processing(CallId id) {
    return processing_calls_.lock()->insert(id).second;
}

void AppState::end_processing(CallId id) {
    processing_calls_.lock()->erase(id);
}

bool AppState::is_busy() {
    if (devices_busy_.load()) {
        return true;
    }
    if (recording_slot_.lock()->has_value()) {
        return true;
    }
    return !processing_calls_.lock()->empty();
}

bool AppState::has_call_work() {
    if (!processing_calls_.lock()->empty()) {
        return true;
    }
    return !uploading_calls_.lock()->empty();
}

AppResult<UploadGuard> AppState::begin_upload(CallId id) {
    auto uploading = uploading_calls_.lock();
    if (uploading->contains(id)) {
        return app_error("Wird bereits hochgeladen");
    }
    if (uploaded_unsaved_calls_.lock()->contains(id)) {
        return app_error("Bereits hochgeladen");
    }
    auto call = require_call(id);
    if (!call) {
        return std::unexpected(call.error());
    }
    if (call->crm_transcript_id && call->crm_base_url && *call->crm_base_url == backend_base_url_) {
        return app_error("Bereits hochgeladen");
    }
    uploading->insert(id);
    return UploadGuard(*this, id);
}

void AppState::end_upload(CallId id) {
    uploading_calls_.lock()->erase(id);
}

bool AppState::is_uploading(CallId id) {
    return uploading_calls_.lock()->contains(id);
}

AppResult<void> AppState::mark_uploaded(CallId id, std::string_view crm_transcript_id) {
    auto call = require_call(id);
    if (!call) {
        return std::unexpected(call.error());
    }
    auto stored = store_.set_crm_upload(id, crm_transcript_id, backend_base_url_, wall_clock_->now_local());
    if (!stored) {
        return app_error(fmt::format("Upload konnte nicht vermerkt werden: {}", stored.error().display()));
    }
    return {};
}

void AppState::remember_unsaved_upload(CallId id) {
    uploaded_unsaved_calls_.lock()->insert(id);
}

ProcessingGuard::~ProcessingGuard() {
    if (armed_) {
        app_.state().end_processing(call_id_);
    }
}

UploadGuard::~UploadGuard() {
    if (state_ != nullptr) {
        state_->end_upload(call_id_);
    }
}

}  // namespace quillmoor_lib
