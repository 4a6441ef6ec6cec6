#include "quillmoor_lib/state/app_handle.hpp"

#include <cstdlib>

#include "quillmoor_lib/backend/login_waiters.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib {

namespace {

AppHandle::Parts with_login_waiters(AppHandle::Parts parts) {
    if (!parts.login_waiters) {
        parts.login_waiters = std::make_shared<backend::LoginWaiters>();
    }
    return parts;
}

}  // namespace

AppHandle::AppHandle(Parts parts)
    : parts_(std::make_shared<const Parts>(with_login_waiters(std::move(parts)))) {
    const Shell& shell = parts_->shell;
    if (!parts_->state || !shell.events || !shell.windows || !shell.notifier || !shell.autostart ||
        !shell.urls || !parts_->executor || !parts_->clock || !parts_->wall_clock) {
        // A start-up that forgot a part is a programming fault, not a condition to run with.
        recorder_core::logging::get("quillmoor_lib")
            ->critical("application handle built with a missing part");
        std::abort();
    }
}

}  // namespace quillmoor_lib
