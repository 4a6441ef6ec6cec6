/*
 * Turns a DeepScript HTTP answer into a DeepScriptError and renders each error kind two ways: a
 * German sentence for the user, and a terse debug form. from_response picks the kind from the
 * status code and, for other failures, takes the reason from the body's problem record. debug
 * wraps a kind's text with quoted, so control characters show as escapes.
 */
#include "recorder_core/deepscript_error.hpp"

#include "recorder_core/deepscript_records.hpp"

#include <fmt/format.h>

namespace recorder_core::transcribe::deepscript {
namespace {

// Reason used when the body yields no problem record, or yields one with neither a detail nor a
// title.
constexpr std::string_view unknown_reason = "unbekannter Fehler";

// The text in double quotes, with backslash, double quote and control characters escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xc2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                    // U+0080 to U+009F, the second block of control characters.
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
                } else {
                    // Every other byte is copied unchanged, so other multi-byte UTF-8 sequences
                    // pass through intact.
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace

DeepScriptError DeepScriptError::from_response(std::uint16_t status, std::string_view body) {
    // 401 and 429 are decided by the status alone, and the body is not read for them.
    if (status == 401) {
        return unauthorized();
    }
    if (status == 429) {
        return transport("Rate limit");
    }
    std::string reason(unknown_reason);
    // A problem's detail wins over its title. For example, status 503 with only the title
    // Unavailable gives "HTTP 503: Unavailable".
    if (auto problem = read_problem(body)) {
        if (problem->detail) {
            reason = *problem->detail;
        } else if (problem->title) {
            reason = *problem->title;
        }
    }
    return failed(fmt::format("HTTP {}: {}", status, reason));
}

std::string DeepScriptError::user_message() const {
    // Rejected, Failed and Transport embed their text in the sentence; the other kinds give fixed
    // sentences.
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
    // Reached only when kind matches none of the cases above; the message is then empty.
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
            // Text-bearing kinds show their text quoted and escaped, for example Failed("HTTP 500:
            // x").
            return "Rejected(" + quoted(text) + ")";
        case Kind::Failed:
            return "Failed(" + quoted(text) + ")";
        case Kind::Timeout:
            return "Timeout";
        case Kind::Transport:
            return "Transport(" + quoted(text) + ")";
    }
    return {};
}

}  // namespace recorder_core::transcribe::deepscript
