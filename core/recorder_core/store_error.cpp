/*
 * Renders a StoreError as text in two forms by visiting its `kind` variant. display() gives the
 * message meant for users. debug() gives a one-line dump of the structure, with texts quoted and
 * escaped by the local `quoted` helper.
 */
#include "recorder_core/store_error.hpp"

#include <fmt/format.h>

namespace recorder_core::store {
namespace {

// Lets one std::visit call take one lambda per alternative.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

// A text in double quotes with quotes, backslashes and control characters escaped, so a debug line stays one
// line and shows where the text ends.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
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
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

// Sqlite and Merge pass on their inner error's own message; Corrupt puts a prefix before its text.
std::string StoreError::display() const {
    return std::visit(Overloaded{
                          [](const Sqlite& e) { return e.error.message; },
                          [](const Corrupt& e) { return fmt::format("corrupt stored value: {}", e.text); },
                          [](const Merge& e) { return e.error.display(); },
                          [](const TitleTooLong&) { return std::string("Titel zu lang (max. 120 Zeichen)"); },
                      },
                      kind);
}

std::string StoreError::debug() const {
    return std::visit(Overloaded{
                          [](const Sqlite& e) {
                              // For example, code 1 with message `near x` gives Sqlite(Error {
                              // code: 1, message: "near x" }).
                              return fmt::format("Sqlite(Error {{ code: {}, message: {} }})", e.error.code,
                                                 quoted(e.error.message));
                          },
                          [](const Corrupt& e) { return fmt::format("Corrupt({})", quoted(e.text)); },
                          [](const Merge& e) { return fmt::format("Merge({})", e.error.debug()); },
                          [](const TitleTooLong&) { return std::string("TitleTooLong"); },
                      },
                      kind);
}

}  // namespace recorder_core::store
