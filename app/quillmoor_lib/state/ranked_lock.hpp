#pragma once
// The locks of `AppState`: a plain mutex per concern, each with a rank that fixes the order in which they may
// nest. Where locks nest they are taken in ascending rank, and an inner lock is released before its outer
// one:
//
//     processing set < uploading set < uploaded-but-unrecorded set < playback leases < prompt queue
//         < backend-key lock < settings < detector < call list  (< the store's own mutex, always innermost)
//
// The recording slot has no place in that order: it is never held together with another lock of `AppState`.
//
// With QM_LOCK_RANK_CHECK (on by default in every build, release included: a bit mask per thread costs
// little beside the mutex, and an abort that names both locks serves better than a program that hangs) every
// acquisition is checked against the locks the calling thread already holds, and a forbidden order aborts the
// process with both lock names, so that an order that could deadlock fails the first time it runs rather
// than the one time it races.
//
// Exceptions: a C++ mutex has no poison. The `Locked` accessor releases the mutex (and the rank record)
// during unwinding, and the code that changes guarded data computes the new value first and commits it with
// non-throwing moves, so an exception that leaves a lock leaves the data as it was before that change.
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quillmoor_lib::state {

enum class LockRank : unsigned {
    processing_set = 0,
    uploading_set,
    uploaded_unsaved_set,
    playback_leases,
    prompt_queue,
    backend_key,
    settings,
    detector,
    call_list,
    recording_slot,  // held alone
};

std::string_view lock_name(LockRank rank);

namespace lock_ranks {
// Record that this thread takes / has released a lock of `rank`. `will_acquire` aborts on a forbidden order
// when the check is built in; otherwise both do nothing.
void will_acquire(LockRank rank);
void released(LockRank rank);
// Whether this thread holds no lock of `AppState`; always true when the check is not built in.
bool none_held();
// Whether the check is built in.
bool checked();
}  // namespace lock_ranks

// A mutex with its rank and no data (the backend-key lock).
class RankedMutex {
  public:
    explicit RankedMutex(LockRank rank) : rank_(rank) {}

    // Held while it lives; move-only.
    class Held {
      public:
        Held(Held&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (mutex_ != nullptr) {
                mutex_->mutex_.unlock();
                lock_ranks::released(mutex_->rank_);
            }
        }

      private:
        friend class RankedMutex;
        explicit Held(RankedMutex& mutex) : mutex_(&mutex) {}
        RankedMutex* mutex_;
    };

    [[nodiscard]] Held lock() {
        lock_ranks::will_acquire(rank_);
        mutex_.lock();
        return Held(*this);
    }

  private:
    std::mutex mutex_;
    const LockRank rank_;
};

// A value behind its ranked mutex; reached only through `lock()`.
template <typename T>
class Guarded {
  public:
    template <typename... Args>
    explicit Guarded(LockRank rank, Args&&... args) : mutex_(rank), value_(std::forward<Args>(args)...) {}

    class Locked {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        friend class Guarded;
        Locked(RankedMutex::Held held, T& value) : held_(std::move(held)), value_(&value) {}
        RankedMutex::Held held_;
        T* value_;
    };

    [[nodiscard]] Locked lock() { return Locked(mutex_.lock(), value_); }

  private:
    RankedMutex mutex_;
    T value_;
};

}  // namespace quillmoor_lib::state
