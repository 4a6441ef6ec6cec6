#include "quillmoor_lib/state/upload_set.hpp"

namespace quillmoor_lib {

AppResult<UploadGuard> UploadSet::begin(recorder_core::store::CallId id,
                                        const std::function<AppResult<void>()>& admit) {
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
        set_->uploading_.lock()->erase(call_id_);
    }
}

}  // namespace quillmoor_lib
