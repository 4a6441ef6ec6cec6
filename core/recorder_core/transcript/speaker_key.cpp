/*
 * Converts a SpeakerKey to its stored text and back. parse accepts more spellings than to_key
 * produces, so parsing and printing again normalises a text: "remote:007" comes back as
 * "remote:7".
 */
#include "recorder_core/transcript/speaker_key.hpp"

#include <fmt/format.h>

namespace recorder_core::transcript {

std::string SpeakerKey::to_key() const {
    return is_me() ? std::string("me") : fmt::format("remote:{}", number_);
}

std::optional<SpeakerKey> SpeakerKey::parse(std::string_view text) {
    if (text == "me") {
        return me();
    }
    constexpr std::string_view prefix = "remote:";
    if (!text.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view digits = text.substr(prefix.size());
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    // Checking after every digit keeps value at most UINT32_MAX before the next multiply, so value
    // * 10 + 9 cannot overflow 64 bits; "remote:4294967296" fails on its last digit.
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return remote(static_cast<std::uint32_t>(value));
}

}  // namespace recorder_core::transcript
