/*
 * Builds the texts of a DeepScriptError and maps an answer the calling operation did not expect to
 * one. from_response checks the two statuses with fixed meanings before it looks at the body, so a
 * 401 or 429 answer gives the same error whatever its body holds. user_message and debug each
 * switch over the kinds, returning an empty string only for a value outside the enumerators.
 */
#include "recorder_core/transcribe/deepscript/deepscript_error.hpp"

#include "recorder_core/transcribe/deepscript/deepscript_records.hpp"

#include <fmt/format.h>

#include "recorder_core/base/debug_text.hpp"

namespace recorder_core::transcribe::deepscript {
namespace {

// The fallback reason when the body is not a readable problem record or has neither field; it is
// German because it ends up in the user message of a Failed error.
constexpr std::string_view unknown_reason = "unbekannter Fehler";
}  // namespace

DeepScriptError DeepScriptError::from_response(std::uint16_t status, std::string_view body) {
    if (status == 401) {
        return unauthorized();
    }
    if (status == 429) {
        return transport("Rate limit");
    }
    std::string reason(unknown_reason);
    // A body that fails to parse or to read as a problem record keeps the fallback, and detail
    // wins over title: status 500 with {"title":"Server Error"} gives Failed "HTTP 500: Server
    // Error".
    if (auto problem = read_problem(body)) {
        if (problem->detail) {
            reason = *problem->detail;
        } else if (problem->title) {
            reason = *problem->title;
        }
    }
    return failed(fmt::format("HTTP {}: {}", status, reason));
}

// Only Rejected, Failed and Transport put `text` into the message, unquoted; for the other kinds
// `text` plays no part.
std::string DeepScriptError::user_message() const {
    switch (kind) {
        case Kind::MissingKey:
            return "API-Schlüssel für DeepScript fehlt – bitte in den Einstellungen eintragen.";
        case Kind::Unauthorized:
            return "DeepScript hat den API-Schlüssel abgelehnt.";
        case Kind::InsufficientBalance:
            return "DeepScript-Guthaben aufgebraucht.";
        case Kind::Rejected:
            return fmt::format("DeepScript hat die Datei abgelehnt ({}).", text);
        case Kind::Failed:
            return fmt::format("Transkription fehlgeschlagen: {}", text);
        case Kind::Timeout:
            return "Transkription dauert zu lange – bitte erneut versuchen.";
        case Kind::Transport:
            return fmt::format("Keine Verbindung zu DeepScript: {}", text);
    }
    // Reached only for a Kind value outside the enumerators, such as one made by a cast.
    return {};
}

std::string DeepScriptError::debug() const {
    switch (kind) {
        case Kind::MissingKey:
            return "MissingKey";
        case Kind::Unauthorized:
            return "Unauthorized";
        case Kind::InsufficientBalance:
            return "InsufficientBalance";
        case Kind::Rejected:
            return "Rejected(" + base::debug_quoted(text) + ")";
        case Kind::Failed:
            return "Failed(" + base::debug_quoted(text) + ")";
        case Kind::Timeout:
            return "Timeout";
        case Kind::Transport:
            return "Transport(" + base::debug_quoted(text) + ")";
    }
    return {};
}

}  // namespace recorder_core::transcribe::deepscript
