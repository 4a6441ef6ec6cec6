#pragma once
// A word as the speech-to-text service recognised it, before it is joined into segments.
#include <optional>
#include <string>

namespace recorder_core::transcript {

// One recognised word, passed on exactly as the speech-to-text service delivered it: nothing is sorted,
// dropped or validated (an empty text, an end before the start or a negative time stays as it came).
struct Word {
    std::string text;
    double start = 0.0;  // seconds from the beginning of the uploaded audio
    double end = 0.0;
    std::optional<std::string> speaker;  // the service's speaker label, absent when it gave none

    friend bool operator==(const Word&, const Word&) = default;
};

}  // namespace recorder_core::transcript
