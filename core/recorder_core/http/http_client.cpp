/*
 * Renders an HttpError as the German text that callers show the user.
 */
#include "recorder_core/http/http_client.hpp"

#include <fmt/format.h>

namespace recorder_core::http {

std::string HttpError::display() const {
    switch (kind) {
        case Kind::Io:
            return fmt::format("E/A-Fehler: {}", text);
        case Kind::Network:
            return fmt::format("Netzwerkfehler: {}", text);
        case Kind::Timeout:
            return "Zeitüberschreitung";
    }
    // Only a value outside the enumeration gets here; it renders empty.
    return {};
}

}  // namespace recorder_core::http
