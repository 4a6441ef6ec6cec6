/*
 * Renders store errors as user text and as debug text for log lines. It also tells a damaged
 * stored value from a failing database. Each function dispatches on `kind` with one lambda per
 * alternative.
 */
#include "recorder_core/store/store_error.hpp"

#include <fmt/format.h>

#include "recorder_core/base/debug_text.hpp"
#include "recorder_core/base/overloaded.hpp"

namespace recorder_core::store {

// `Sqlite` counts as damaged only with the access layer's own code (wrong type, broken UTF-8), not
// with engine failures. `Corrupt` always counts, and the catch-all makes `Merge` and
// `TitleTooLong` never count.
bool StoreError::is_damaged_value() const {
    return std::visit(base::Overloaded{
                          [](const Sqlite& e) { return e.error.code == sqlite::access_layer_code; },
                          [](const Corrupt&) { return true; },
                          [](const auto&) { return false; },
                      },
                      kind);
}

std::string StoreError::display() const {
    // There is no catch-all here or in `debug`, so adding an alternative fails to compile until it
    // is handled in both.
    return std::visit(base::Overloaded{
                          [](const Sqlite& e) { return e.error.message; },
                          [](const Corrupt& e) { return fmt::format("corrupt stored value: {}", e.text); },
                          [](const Merge& e) { return e.error.display(); },
                          [](const TitleTooLong&) { return std::string("Titel zu lang (max. 120 Zeichen)"); },
                      },
                      kind);
}

std::string StoreError::debug() const {
    return std::visit(
        base::Overloaded{
            [](const Sqlite& e) {
                // The doubled braces are fmt escapes and print as single braces: `Sqlite(Error {
                // code: …, message: "…" })`.
                return fmt::format("Sqlite(Error {{ code: {}, message: {} }})", e.error.code,
                                   base::debug_quoted(e.error.message));
            },
            [](const Corrupt& e) { return fmt::format("Corrupt({})", base::debug_quoted(e.text)); },
            [](const Merge& e) { return fmt::format("Merge({})", e.error.debug()); },
            [](const TitleTooLong&) { return std::string("TitleTooLong"); },
        },
        kind);
}

}  // namespace recorder_core::store
