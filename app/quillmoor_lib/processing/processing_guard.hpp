#pragma once
// The guard of a call in the processing set. It releases its claim exactly once, when it is destroyed: at
// the normal end of the work, on every early return and error path, during unwinding, and when the task that
// owns it is dropped (its stop is requested and its body unwinds). Move-only; a moved-from guard releases
// nothing. Released through the handle, so a task carries only the handle.
//
// Threading: a guard may be created on one thread and destroyed on another. Release takes the lock of the
// set for a moment: destroy a guard without holding a lock that comes later in the order of the state.
#include <utility>

#include "quillmoor_lib/state/app_handle.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::processing {

class ProcessingGuard {
  public:
    // For a call already put into the processing set (by `ProcessingSet::try_begin` or an admission).
    ProcessingGuard(state::AppHandle app, recorder_core::store::CallId call_id)
        : app_(std::move(app)), call_id_(call_id), armed_(true) {}
    ProcessingGuard(ProcessingGuard&& other) noexcept
        : app_(other.app_), call_id_(other.call_id_), armed_(std::exchange(other.armed_, false)) {}
    ProcessingGuard& operator=(ProcessingGuard&&) = delete;
    ~ProcessingGuard();

    recorder_core::store::CallId call_id() const { return call_id_; }

  private:
    state::AppHandle app_;
    recorder_core::store::CallId call_id_;
    bool armed_;
};

}  // namespace quillmoor_lib::processing
