#pragma once
// The call list the page reads, kept between reads so that a read rewrites only the calls that changed since
// the last one. It is the one reader of the store's change journal (`Store::take_changed_calls`): the
// journal's changes are taken here and nowhere else, and a read that fails drops the whole list, since the
// changes it took are lost with it.
//
// Threading contract: any thread. The list's lock ranks before the store's, which `text` takes inside it; no
// other lock is taken under it.
#include <string>

#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/read_models/call_read_models.hpp"
#include "recorder_core/store/store_error.hpp"

namespace recorder_core::store {
class Store;
}

namespace quillmoor_lib::state {

class CallList {
  public:
    // `crm_base_url`: the CRM server in use, as for `read_models::build_call_summary`.
    CallList(recorder_core::store::Store& store, std::string crm_base_url)
        : store_(store), kept_(LockRank::call_list, std::move(crm_base_url)) {}

    // The list's JSON text (`read_models::CallListText`) of every readable call as the store holds them now;
    // or the store's failure.
    recorder_core::store::StoreResult<std::string> text();

  private:
    struct Kept {
        explicit Kept(std::string crm_base_url) : calls(std::move(crm_base_url)) {}
        recorder_core::read_models::CallListText calls;
        // Whether `calls` holds every readable call, as after a whole read.
        bool complete = false;
    };

    recorder_core::store::Store& store_;
    Guarded<Kept> kept_;
};

}  // namespace quillmoor_lib::state
