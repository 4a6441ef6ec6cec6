#pragma once
// The one error of the self-updater: a German text, since it reaches the user inside "Update-Prüfung
// fehlgeschlagen: {}", "Download fehlgeschlagen: {}" and "Installation fehlgeschlagen: {}".
#include <string>

namespace recorder_core::update {

struct UpdateError {
    std::string text;

    std::string display() const { return text; }
    friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

}  // namespace recorder_core::update
