#pragma once
// Preparing a call's playback file for the page and handing out its lease (the leases: the state's
// `PlaybackLeases`).
#include <cstdint>
#include <string>

#include "quillmoor_lib/state/app_error.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {
class AppState;
}

namespace quillmoor_lib::playback {

// The answer of `prepare_playback`: {"duration_secs": number, "lease": number}.
struct PlaybackLease {
    double duration_secs = 0;
    std::uint64_t lease = 0;

    friend bool operator==(const PlaybackLease&, const PlaybackLease&) = default;
};

std::string json_text(const PlaybackLease& value);

// Makes sure the call's playback file is current and hands out a new lease for it; the German text of a
// refusal otherwise. Holds the playback-lease lock through the whole preparation (it may mix the call).
state::AppResult<PlaybackLease> prepare_playback(state::AppState& state, recorder_core::store::CallId id);

}  // namespace quillmoor_lib::playback
