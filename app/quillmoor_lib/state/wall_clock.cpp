#include "quillmoor_lib/state/wall_clock.hpp"

namespace quillmoor_lib {
namespace {

class SystemWallClock final : public WallClock {
  public:
    recorder_core::date_time::DateTime now_local() const override {
        return recorder_core::date_time::now_local();
    }
};

}  // namespace

std::shared_ptr<WallClock> system_wall_clock() {
    static const auto clock = std::make_shared<SystemWallClock>();
    return clock;
}

}  // namespace quillmoor_lib
