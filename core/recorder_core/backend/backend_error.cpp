/*
 * Maps each BackendError alternative to the German text the user reads. display applies this
 * visitor to detail, so an alternative added to the variant without an overload here fails to
 * compile.
 */
#include "recorder_core/backend/backend_error.hpp"

#include <fmt/format.h>

namespace recorder_core::backend {
namespace {

struct DisplayText {
    std::string operator()(const BackendError::NotLoggedIn&) const { return "Nicht beim Backend angemeldet"; }
    std::string operator()(const BackendError::LoginCannotCreateKey&) const {
        return "Diese Anmeldung kann keinen Schlüssel erzeugen (z. B. bei Impersonation) – bitte als Admin "
               "selbst anmelden.";
    }
    std::string operator()(const BackendError::KeyInvalid&) const {
        return "Backend-Schlüssel ungültig oder abgelaufen – bitte neu anmelden.";
    }
    std::string operator()(const BackendError::Unavailable&) const {
        return "Backend kann die Anmeldung gerade nicht prüfen – bitte später erneut versuchen.";
    }
    std::string operator()(const BackendError::Rejected& e) const {
        return fmt::format("Backend hat das Transkript abgelehnt: {}", e.message);
    }
    // An empty message drops the colon part, e.g. status 502 with no message gives only the status
    // in parentheses.
    std::string operator()(const BackendError::Http& e) const {
        if (e.message.empty()) {
            return fmt::format("Backend-Fehler (HTTP {})", e.status);
        }
        return fmt::format("Backend-Fehler (HTTP {}): {}", e.status, e.message);
    }
    // The text is the transport error's own display text, inserted as it is.
    std::string operator()(const BackendError::Unreachable& e) const {
        return fmt::format("Backend nicht erreichbar: {}", e.text);
    }
};

}  // namespace

std::string BackendError::display() const {
    return std::visit(DisplayText{}, detail);
}

}  // namespace recorder_core::backend
