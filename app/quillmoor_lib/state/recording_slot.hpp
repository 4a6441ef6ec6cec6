#pragma once
// The recording slot and the claim of the audio devices: empty, or the one running recording; and whether a
// recording start, a device test or an update installation holds the devices.
//
// Invariants:
// - The devices are claimed from the moment a recording start or device test claims them until that start or
//   test returns (its `DevicesClaim` is destroyed); an update installation holds them from its second busy
//   test until the restart or its failure. The claim records whether a device test holds them, and a refused
//   claim reads that in the same atomic step as its refusal: a detected call refused while a test runs is
//   recorded after the test, however soon the test ends after the refusal.
// - A recording is put into the slot only by a start that holds the devices claim, which keeps the slot empty
//   until it returns; a filled slot at that moment is a programming fault and aborts.
// - The slot lock is never held together with another lock of the state; whoever takes the recording out owns
//   it and must end its tracks.
// - A start marks its call from before the call's row is inserted until the recording is in the slot or the
//   start has failed (`Starting`); so a call is being recorded exactly while it is marked or in the slot, and
//   reading the mark before the slot never misses a start that runs meanwhile.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmoor_lib/state/active_recording.hpp"
#include "quillmoor_lib/state/app_error.hpp"
#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/base/debug_check.hpp"
#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {

// Idle, or the running recording.
struct RecordingState {
    struct Recording {
        recorder_core::store::CallId call_id = 0;
        std::string app;
        recorder_core::date_time::DateTime started_at;
        friend bool operator==(const Recording&, const Recording&) = default;
    };
    std::optional<Recording> recording;  // none: idle

    friend bool operator==(const RecordingState&, const RecordingState&) = default;
};

// The running recording's levels.
struct LevelsPayload {
    float mic = 0.0F;
    float out = 0.0F;
    std::vector<std::string> failed_tracks;  // "mic", "out", in the recording's order
};

// Who holds the audio devices.
enum class DevicesHolder : std::uint8_t {
    none,
    start_or_update,  // a recording start or an update installation
    device_test,
};

// Holds the audio devices for one recording start, device test or update installation. Releases them exactly
// once, when destroyed; move-only, and a moved-from claim releases nothing.
class DevicesClaim {
  public:
    DevicesClaim(DevicesClaim&& other) noexcept : holder_(std::exchange(other.holder_, nullptr)) {}
    DevicesClaim& operator=(DevicesClaim&&) = delete;
    ~DevicesClaim() {
        if (holder_ != nullptr) {
            const DevicesHolder held = holder_->exchange(DevicesHolder::none);
            QM_DEBUG_CHECK(held != DevicesHolder::none,
                           "the devices stay claimed until their claim releases them");
        }
    }

  private:
    friend class RecordingSlot;
    explicit DevicesClaim(std::atomic<DevicesHolder>& holder) : holder_(&holder) {}
    std::atomic<DevicesHolder>* holder_;
};

class RecordingSlot {
  public:
    // The refusal of whatever would touch the call of the running recording.
    static constexpr std::string_view being_recorded = "Das Gespräch wird gerade aufgenommen";
    // The refusal of a start or test while another start or test holds the devices.
    static constexpr std::string_view devices_busy_refusal =
        "Die Audiogeräte werden gerade getestet oder gestartet";

    // `devices_busy_refusal` while another claim holds the devices, of kind `devices_tested` when that claim
    // is a device test's and `devices_busy` otherwise; `refusal` while a recording runs.
    AppResult<DevicesClaim> claim_devices(std::string_view refusal,
                                          DevicesHolder holder = DevicesHolder::start_or_update);
    // A claim holds the devices (read without the slot's lock).
    bool devices_claimed() const { return devices_holder_.load() != DevicesHolder::none; }
    // A device test holds the devices.
    bool is_testing_devices() const { return devices_holder_.load() == DevicesHolder::device_test; }

    // The mark of the call a recording start is bringing up (see the invariants). One start at a time: the
    // devices claim it holds keeps every other out.
    class Starting {
      public:
        explicit Starting(RecordingSlot& slot) : slot_(slot) {
            const bool other_start = slot_.starting_.exchange(true);
            QM_DEBUG_CHECK(!other_start, "one recording start at a time: its devices claim keeps others out");
        }
        Starting(const Starting&) = delete;
        Starting& operator=(const Starting&) = delete;
        ~Starting() {
            slot_.starting_call_.store(0);
            slot_.starting_.store(false);
        }
        // The call's row is inserted: from now on only this call is marked.
        void set_call(recorder_core::store::CallId id) { slot_.starting_call_.store(id); }

      private:
        RecordingSlot& slot_;
    };
    // Whether `id` is being recorded: marked by a start (a start whose call is not known yet counts for every
    // call) or in the slot. Takes no lock, so it may be asked under any lock of the state.
    bool is_being_recorded(recorder_core::store::CallId id) const;

    // Puts a started recording into the empty slot (see the invariants).
    void put(ActiveRecording recording);
    // Empties the slot; the caller owns the recording and must end its tracks.
    std::optional<ActiveRecording> take();
    // The same, but only for a recording the detector started.
    std::optional<ActiveRecording> take_detected();
    RecordingState state();
    bool is_recording();
    // Whether the slot holds this call's recording (the slot is locked for the look only).
    bool is_recording(recorder_core::store::CallId id);
    bool is_recording_manually();
    // The levels of the running recording when it is `call_id`'s.
    std::optional<LevelsPayload> current_levels(recorder_core::store::CallId call_id);

  private:
    Guarded<std::optional<ActiveRecording>> slot_{LockRank::recording_slot};
    std::atomic<DevicesHolder> devices_holder_{DevicesHolder::none};
    std::atomic<bool> starting_{false};
    std::atomic<recorder_core::store::CallId> starting_call_{0};  // 0: the row is not inserted yet
    std::atomic<recorder_core::store::CallId> recorded_call_{0};  // the slot's call, 0 when it is empty
};

}  // namespace quillmoor_lib::state
