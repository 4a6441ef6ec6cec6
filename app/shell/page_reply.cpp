#include "shell/page_reply.hpp"

namespace quillmoor_lib::shell {

PageReply::~PageReply() {
    if (deliver_) {
        reject("the command ended without an answer");
    }
}

void PageReply::resolve(const nlohmann::json& value) {
    if (auto deliver = std::exchange(deliver_, nullptr)) {
        deliver(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

void PageReply::reject(std::string text) {
    if (auto deliver = std::exchange(deliver_, nullptr)) {
        deliver(false, std::move(text));
    }
}

}  // namespace quillmoor_lib::shell
