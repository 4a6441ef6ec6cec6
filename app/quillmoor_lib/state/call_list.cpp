/*
 * Produces the page's call list text from the store, reusing the list kept under its lock between
 * reads. Each read takes the store's changed-call journal. When the journal says everything
 * changed, or the kept list is not complete, every call is reloaded. Otherwise only the changed
 * ids are dropped and reread. If any step fails, the list is cleared, so the next read reloads
 * everything.
 */
#include "quillmoor_lib/state/call_list.hpp"

#include "recorder_core/base/try.hpp"
#include "recorder_core/store/store.hpp"

namespace quillmoor_lib::state {

using recorder_core::store::CallRow;
using recorder_core::store::StoreResult;

StoreResult<std::string> CallList::text() {
    auto kept = kept_.lock();
    const auto add = [&](const CallRow& row, std::string_view started_at) {
        kept->calls.add(row, started_at);
    };
    auto refresh = [&]() -> StoreResult<void> {
        const auto changed = QM_TRY(store_.take_changed_calls());
        if (changed.all || !kept->complete) {
            kept->calls.clear();
            // `complete` is cleared before the whole read, so a read that stops partway never
            // counts as complete.
            kept->complete = false;
            QM_TRY(store_.for_each_call(add));
            kept->complete = true;
            return {};
        }
        kept->calls.drop(changed.ids);
        return store_.for_each_call_of(changed.ids, add);
    };
    if (auto done = refresh(); !done) {
        // The changes taken are lost: the next read starts over.
        kept->calls.clear();
        kept->complete = false;
        return std::unexpected(std::move(done.error()));
    }
    return kept->calls.text();
}

}  // namespace quillmoor_lib::state
