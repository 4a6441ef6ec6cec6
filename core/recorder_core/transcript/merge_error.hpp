#pragma once
// The refusal of a new speaker merge. Its texts are shown to the user unchanged.
#include <string>
#include <variant>

namespace recorder_core::transcript {

struct MergeError {
    // The refused key text, exactly as it was given.
    struct UnknownSpeaker {
        std::string text;
        friend bool operator==(const UnknownSpeaker&, const UnknownSpeaker&) = default;
    };
    // The user's own track cannot take part in a merge.
    struct Me {
        friend bool operator==(const Me&, const Me&) = default;
    };
    struct SameSpeaker {
        friend bool operator==(const SameSpeaker&, const SameSpeaker&) = default;
    };
    struct Cycle {
        friend bool operator==(const Cycle&, const Cycle&) = default;
    };
    using Kind = std::variant<UnknownSpeaker, Me, SameSpeaker, Cycle>;

    Kind kind;

    // German text for the user, e.g. "Unbekannter Sprecher: remote:x".
    std::string display() const;
    // The variant name, with the text in parentheses for UnknownSpeaker: "UnknownSpeaker(remote:x)", "Cycle".
    std::string debug() const;

    friend bool operator==(const MergeError&, const MergeError&) = default;
};

}  // namespace recorder_core::transcript
