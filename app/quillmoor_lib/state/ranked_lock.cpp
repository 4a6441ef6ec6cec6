#include "quillmoor_lib/state/ranked_lock.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace quillmoor_lib::state {

std::string_view lock_name(LockRank rank) {
    // In the order of the enumerators.
    static constexpr std::array<std::string_view, 10> names{
        "processing set",  "uploading set", "uploaded-but-unrecorded set",
        "playback leases", "prompt queue",  "backend-key lock",
        "settings",        "detector",      "call list",
        "recording slot"};
    return names[static_cast<unsigned>(rank)];
}

namespace lock_ranks {

#ifdef QM_LOCK_RANK_CHECK

namespace {

// Bit r set: this thread holds the lock of rank r.
thread_local unsigned held = 0;

constexpr unsigned bit(LockRank rank) {
    return 1u << static_cast<unsigned>(rank);
}

[[noreturn]] void forbidden(LockRank taken, LockRank holding) {
    std::fprintf(stderr, "lock order violated: %.*s taken while holding %.*s\n",
                 static_cast<int>(lock_name(taken).size()), lock_name(taken).data(),
                 static_cast<int>(lock_name(holding).size()), lock_name(holding).data());
    std::abort();
}

}  // namespace

void will_acquire(LockRank rank) {
    if (held != 0) {
        // The highest rank held decides; the recording slot is the highest and admits nothing beside it.
        unsigned highest = 31 - static_cast<unsigned>(__builtin_clz(held));
        auto holding = static_cast<LockRank>(highest);
        if (rank == LockRank::recording_slot || holding == LockRank::recording_slot ||
            static_cast<unsigned>(rank) <= highest) {
            forbidden(rank, holding);
        }
    }
    held |= bit(rank);
}

void released(LockRank rank) {
    held &= ~bit(rank);
}

bool none_held() {
    return held == 0;
}

bool checked() {
    return true;
}

#else

void will_acquire(LockRank) {}
void released(LockRank) {}
bool none_held() {
    return true;
}
bool checked() {
    return false;
}

#endif

}  // namespace lock_ranks
}  // namespace quillmoor_lib::state
