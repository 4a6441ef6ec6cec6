/*
 * Ends the processing claim of a guard's call on destruction, unless the guard was moved from.
 */
#include "quillmoor_lib/processing/processing_guard.hpp"

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/processing_set.hpp"

namespace quillmoor_lib::processing {

ProcessingGuard::~ProcessingGuard() {
    if (armed_) {
        app_.state().processing().end(call_id_);
    }
}

}  // namespace quillmoor_lib::processing
