/*
 * Supplies the real clock: local time from the library, and now() straight from the system clock
 * without a zone lookup.
 */
#include "quillmoor_lib/state/wall_clock.hpp"

namespace quillmoor_lib::state {
namespace {

class SystemWallClock final : public WallClock {
  public:
    recorder_core::date_time::DateTime now_local() const override {
        return recorder_core::date_time::now_local();
    }
    recorder_core::date_time::Instant now() const override {
        return std::chrono::time_point_cast<recorder_core::date_time::Nanoseconds>(
            std::chrono::system_clock::now());
    }
};

}  // namespace

std::shared_ptr<WallClock> system_wall_clock() {
    // A function-local static, so every caller gets the one shared instance.
    static const auto clock = std::make_shared<SystemWallClock>();
    return clock;
}

}  // namespace quillmoor_lib::state
