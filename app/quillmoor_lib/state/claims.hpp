#pragma once
// The guards of the busy claims. Each releases its claim exactly once, when it is destroyed: at the normal
// end of the work, on every early return and error path, during unwinding, and when the task that owns it
// is dropped (its stop is requested and its body unwinds). Move-only; a moved-from guard releases nothing.
//
// Threading: a guard may be created on one thread and destroyed on another. Release takes the lock of its
// set for a moment: destroy a guard without holding a lock that comes later in the order of `AppState`.
#include <atomic>
#include <utility>

#include "quillmoor_lib/state/app_handle.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib {

class AppState;

// Holds the audio devices (the audio-devices-busy flag) for one recording start, device test or update
// installation.
class DevicesClaim {
  public:
    DevicesClaim(DevicesClaim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    DevicesClaim& operator=(DevicesClaim&&) = delete;
    ~DevicesClaim() {
        if (flag_ != nullptr) {
            flag_->store(false);
        }
    }

  private:
    friend class AppState;
    explicit DevicesClaim(std::atomic<bool>& flag) : flag_(&flag) {}
    std::atomic<bool>* flag_;
};

// Holds one call in the processing set. Released through the handle, so a task carries only the handle.
class ProcessingGuard {
  public:
    // For a call already put into the processing set (by `try_begin_processing` or `begin_processing`).
    ProcessingGuard(AppHandle app, recorder_core::store::CallId call_id)
        : app_(std::move(app)), call_id_(call_id), armed_(true) {}
    ProcessingGuard(ProcessingGuard&& other) noexcept
        : app_(other.app_), call_id_(other.call_id_), armed_(std::exchange(other.armed_, false)) {}
    ProcessingGuard& operator=(ProcessingGuard&&) = delete;
    ~ProcessingGuard();

    recorder_core::store::CallId call_id() const { return call_id_; }

  private:
    AppHandle app_;
    recorder_core::store::CallId call_id_;
    bool armed_;
};

// Holds one call in the uploading set. Returned by `AppState::begin_upload`; the state outlives it.
class UploadGuard {
  public:
    UploadGuard(UploadGuard&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)), call_id_(other.call_id_) {}
    UploadGuard& operator=(UploadGuard&&) = delete;
    ~UploadGuard();

    recorder_core::store::CallId call_id() const { return call_id_; }

  private:
    friend class AppState;
    UploadGuard(AppState& state, recorder_core::store::CallId call_id) : state_(&state), call_id_(call_id) {}
    AppState* state_;
    recorder_core::store::CallId call_id_;
};

}  // namespace quillmoor_lib
