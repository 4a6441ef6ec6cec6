/*
 * Settles a page's promise once: each answer clears the stored callback before calling it, so
 * later calls and the destructor find nothing to deliver.
 */
#include "shell/page_reply.hpp"

#include <utility>

namespace quillmoor_lib::shell {

PageReply::~PageReply() {
    if (deliver_) {
        reject("the command ended without an answer");
    }
}

void PageReply::resolve_json(std::string json) {
    if (auto deliver = std::exchange(deliver_, nullptr)) {
        deliver(true, std::move(json));
    }
}

void PageReply::reject(std::string text) {
    if (auto deliver = std::exchange(deliver_, nullptr)) {
        deliver(false, std::move(text));
    }
}

}  // namespace quillmoor_lib::shell
