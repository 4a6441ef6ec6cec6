#pragma once
// The answer of the three operations that delete a call or its audio. Anything but `Ok` means that the
// call's row is as it was (apart from files removed before a failure, see the operations).
#include <string>

namespace quillmoor_lib::processing {

struct DeleteOutcome {
    enum class Kind {
        Ok,                 // the deletion is complete
        RemoteJobsPending,  // the call still has DeepScript jobs recorded; nothing was deleted
        Busy,               // in use, or no longer qualifies; nothing was deleted
        Gone,               // no call row with that id
        Failed,             // a store or file operation failed; what was done before it stays done
    };

    Kind kind;
    // What the page or the log shows; empty for `Ok`.
    std::string text;

    static DeleteOutcome ok() { return {Kind::Ok, {}}; }
    static DeleteOutcome remote_jobs_pending() {
        return {Kind::RemoteJobsPending,
                "Daten bei DeepScript werden noch gelöscht – bitte später erneut versuchen."};
    }
    static DeleteOutcome busy(std::string text) { return {Kind::Busy, std::move(text)}; }
    static DeleteOutcome gone() { return {Kind::Gone, "Gespräch nicht gefunden"}; }
    static DeleteOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }

    friend bool operator==(const DeleteOutcome&, const DeleteOutcome&) = default;
};

}  // namespace quillmoor_lib::processing
