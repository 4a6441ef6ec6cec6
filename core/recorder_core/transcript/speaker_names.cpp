/*
 * Picks the label shown for a speaker: the stored name when it has content other than white space,
 * otherwise a German default.
 */
#include "recorder_core/transcript/speaker_names.hpp"

#include <fmt/format.h>

#include "recorder_core/unicode_text/unicode_text.hpp"

namespace recorder_core::transcript {

std::string speaker_display_name(const SpeakerKey& key, const SpeakerNames& names) {
    if (auto found = names.find(key.to_key());
        found != names.end() && !unicode_text::trim_white_space(found->second).empty()) {
        return found->second;
    }
    // The optional from remote_number always holds a value here, since a key that is not Me is
    // Remote.
    return key.is_me() ? std::string("Ich") : fmt::format("Sprecher {}", *key.remote_number());
}

}  // namespace recorder_core::transcript
