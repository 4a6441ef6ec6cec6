/*
 * Renders a MergeError as German text for the user and as a debug name, each by visiting the
 * variant with one lambda per alternative. std::visit does not compile unless every alternative
 * has a matching lambda, so both functions cover every kind.
 */
#include "recorder_core/transcript/merge_error.hpp"

#include <fmt/format.h>

#include "recorder_core/base/overloaded.hpp"

namespace recorder_core::transcript {

std::string MergeError::display() const {
    // Every lambda returns std::string, which is why the literals are wrapped: the visit needs one
    // result type.
    return std::visit(
        base::Overloaded{
            [](const UnknownSpeaker& e) { return fmt::format("Unbekannter Sprecher: {}", e.text); },
            [](const Me&) { return std::string("„Ich“ kann nicht zusammengeführt werden"); },
            [](const SameSpeaker&) {
                return std::string("Ein Sprecher kann nicht mit sich selbst zusammengeführt werden");
            },
            [](const Cycle&) { return std::string("Diese Zuordnung würde eine Schleife ergeben"); },
        },
        kind);
}

std::string MergeError::debug() const {
    // Only UnknownSpeaker carries data, and its text is printed as given, without quoting.
    return std::visit(base::Overloaded{
                          [](const UnknownSpeaker& e) { return fmt::format("UnknownSpeaker({})", e.text); },
                          [](const Me&) { return std::string("Me"); },
                          [](const SameSpeaker&) { return std::string("SameSpeaker"); },
                          [](const Cycle&) { return std::string("Cycle"); },
                      },
                      kind);
}

}  // namespace recorder_core::transcript
