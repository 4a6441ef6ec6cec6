#pragma once
// A job submitted to the speech-to-text service and not yet deleted there.
#include <string>

namespace recorder_core::store {

struct RemoteJob {
    std::string track{};  // "mic" or "out"
    std::string remote_id{};

    friend bool operator==(const RemoteJob&, const RemoteJob&) = default;
};

}  // namespace recorder_core::store
