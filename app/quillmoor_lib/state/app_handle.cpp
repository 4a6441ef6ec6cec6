#include "quillmoor_lib/state/app_handle.hpp"

#include <cstdlib>

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib::state {

AppHandle::AppHandle(Parts parts) : parts_(std::make_shared<const Parts>(std::move(parts))) {
    const Shell& shell = parts_->shell;
    if (!parts_->state || !shell.events || !shell.windows || !shell.notifier || !shell.autostart ||
        !shell.urls || !parts_->executor || !parts_->clock || !parts_->wall_clock) {
        // A start-up that forgot a part is a programming fault, not a condition to run with.
        recorder_core::base::logging::get(log_targets::app)
            ->critical("application handle built with a missing part");
        std::abort();
    }
}

}  // namespace quillmoor_lib::state
