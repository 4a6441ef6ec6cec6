/*
 * Claims calls for upload under the set's lock, refusing one already uploading or uploaded but
 * unsaved. The returned guard removes the claim when destroyed.
 */
#include "quillmoor_lib/state/upload_set.hpp"

#include "recorder_core/base/debug_check.hpp"

namespace quillmoor_lib::state {

AppResult<UploadGuard> UploadSet::begin(recorder_core::store::CallId id,
                                        const std::function<AppResult<void>()>& admit) {
    // The lock is held through both checks, admit and the insert, so a second begin for the same
    // id waits and then finds it uploading.
    auto uploading = uploading_.lock();
    if (uploading->contains(id)) {
        return app_error("Wird bereits hochgeladen");
    }
    if (unsaved_.lock()->contains(id)) {
        return app_error(std::string(already_uploaded));
    }
    if (auto admitted = admit(); !admitted) {
        return std::unexpected(admitted.error());
    }
    uploading->insert(id);
    return UploadGuard(*this, id);
}

UploadGuard::~UploadGuard() {
    if (set_ != nullptr) {
        const auto erased = set_->uploading_.lock()->erase(call_id_);
        QM_DEBUG_CHECK(erased == 1,
                       "an upload's call stays in the uploading set until its guard releases it");
    }
}

}  // namespace quillmoor_lib::state
