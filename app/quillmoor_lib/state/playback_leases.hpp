#pragma once
// The playback leases: the page plays a call from its mixed playback file, handed out under a lease so that
// the file is removed when the page is done with it, but not while a newer lease for the same call is out.
#include <cstdint>
#include <filesystem>
#include <unordered_map>

#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {

class PlaybackLeases {
  public:
    // The lease of each call whose playback file is handed out, and the last number given.
    struct Table {
        std::unordered_map<recorder_core::store::CallId, std::uint64_t> by_call;
        std::uint64_t last_lease = 0;
    };

    // `dir`: "playback" in the cache folder.
    explicit PlaybackLeases(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& dir() const { return dir_; }
    // Held through a playback file's preparation (two preparations never build files at once, and a deletion
    // never removes a file that is being made) and through a deletion of a call's audio.
    [[nodiscard]] Guarded<Table>::Locked lock() { return table_.lock(); }
    // Removes the call's playback file when `lease` is its current lease; anything else changes nothing.
    void release(recorder_core::store::CallId id, std::uint64_t lease);
    // Drops the call's lease and playback file, with the table held by the caller or for the moment.
    void forget(Table& held, recorder_core::store::CallId id);
    void forget(recorder_core::store::CallId id);
    // Removes the playback folder with everything in it (start-up); a failure is logged at Warn.
    void clear_cache();

  private:
    const std::filesystem::path dir_;
    Guarded<Table> table_{LockRank::playback_leases};
};

}  // namespace quillmoor_lib::state
