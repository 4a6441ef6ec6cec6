/*
 * Builds the display text from the kind's prefix and the text; `Backend`, and any value outside
 * the switch, falls through to the backend prefix.
 */
#include "recorder_audio/audio_error.hpp"

namespace recorder_audio {

std::string AudioError::display() const {
    switch (kind_) {
        case Kind::DeviceNotFound:
            return "audio device not found: " + text_;
        case Kind::Unsupported:
            return "unsupported: " + text_;
        case Kind::Backend:
            break;
    }
    return "audio backend error: " + text_;
}

}  // namespace recorder_audio
