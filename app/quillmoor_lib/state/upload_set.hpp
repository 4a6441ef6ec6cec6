#pragma once
// The transcript uploads: the calls whose upload runs, and those uploaded whose CRM id could not be stored.
//
// Invariants: each set holds an id at most once; an id in the uploading set means that exactly one upload
// owns the call, and it leaves the set only through that upload's `UploadGuard`. The uploaded-but-unrecorded
// set only grows while the program runs.
#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "quillmoor_lib/state/app_error.hpp"
#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {

class UploadSet;

// Holds one call in the uploading set and releases it exactly once, when destroyed (also during unwinding);
// move-only, and a moved-from guard releases nothing. The set outlives it.
class UploadGuard {
  public:
    UploadGuard(UploadGuard&& other) noexcept
        : set_(std::exchange(other.set_, nullptr)), call_id_(other.call_id_) {}
    UploadGuard& operator=(UploadGuard&&) = delete;
    ~UploadGuard();

    recorder_core::store::CallId call_id() const { return call_id_; }

  private:
    friend class UploadSet;
    UploadGuard(UploadSet& set, recorder_core::store::CallId call_id) : set_(&set), call_id_(call_id) {}
    UploadSet* set_;
    recorder_core::store::CallId call_id_;
};

class UploadSet {
  public:
    using Calls = std::set<recorder_core::store::CallId>;

    static constexpr std::string_view already_uploaded = "Bereits hochgeladen";

    // Claims the call for an upload: "Wird bereits hochgeladen", `already_uploaded`, or the refusal of
    // `admit`, which runs under the same holding of the set's lock as the claim, so two uploads of one call
    // cannot both pass it.
    AppResult<UploadGuard> begin(recorder_core::store::CallId id,
                                 const std::function<AppResult<void>()>& admit);
    void remember_unsaved(recorder_core::store::CallId id) { unsaved_.lock()->insert(id); }
    bool is_uploading(recorder_core::store::CallId id) { return uploading_.lock()->contains(id); }
    bool any() { return !uploading_.lock()->empty(); }
    // Held by a deletion from its check of the set to its end.
    [[nodiscard]] Guarded<Calls>::Locked lock() { return uploading_.lock(); }

  private:
    friend class UploadGuard;
    Guarded<Calls> uploading_{LockRank::uploading_set};
    Guarded<Calls> unsaved_{LockRank::uploaded_unsaved_set};
};

}  // namespace quillmoor_lib::state
