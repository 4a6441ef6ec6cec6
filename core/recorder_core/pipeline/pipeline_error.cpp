/*
 * Renders each pipeline error in three forms by visiting its kind variant with one lambda per
 * alternative: `display` for the log, `debug` naming the alternative with its payload, and
 * `user_message` in German for the stored call. Only the Io alternative needs extra help: a local
 * switch turns its I/O error kind into a name for the debug form.
 */
#include "recorder_core/pipeline/pipeline_error.hpp"

#include <fmt/format.h>

#include "recorder_core/base/debug_text.hpp"
#include "recorder_core/base/overloaded.hpp"

namespace recorder_core::pipeline {
namespace {

// Gives the enumerator name used in the Io debug text, so a NotFound source appears as
// `NotFound("...")` after `source:`.
std::string_view kind_name(base::IoErrorKind kind) {
    switch (kind) {
        case base::IoErrorKind::NotFound:
            return "NotFound";
        case base::IoErrorKind::PermissionDenied:
            return "PermissionDenied";
        case base::IoErrorKind::InvalidData:
            return "InvalidData";
        case base::IoErrorKind::WriteZero:
            return "WriteZero";
        case base::IoErrorKind::Other:
            return "Other";
    }
    // Each case above returns, so this is reached only for a value outside the listed enumerators;
    // it still yields a name.
    return "Other";
}

}  // namespace

std::string PipelineError::display() const {
    return std::visit(
        base::Overloaded{
            [](const Transcribe& e) { return fmt::format("transcription failed: {}", e.error.debug()); },
            [](const Store& e) { return e.error.display(); },
            [](const Io& e) {
                // The path and text appear unquoted here, unlike in the debug form.
                return fmt::format("cannot read audio file {}: {}", e.path.string(), e.source.text);
            },
            [](const CallNotFound& e) { return fmt::format("call {} not found", e.id); },
        },
        kind);
}

std::string PipelineError::debug() const {
    return std::visit(base::Overloaded{
                          [](const Transcribe& e) { return fmt::format("Transcribe({})", e.error.debug()); },
                          [](const Store& e) { return fmt::format("Store({})", e.error.debug()); },
                          [](const Io& e) {
                              // Doubled braces are literal braces in fmt; the path and the error
                              // text go through `debug_quoted`, while the kind name stays bare.
                              return fmt::format("Io {{ path: {}, source: {}({}) }}",
                                                 base::debug_quoted(e.path.string()),
                                                 kind_name(e.source.kind), base::debug_quoted(e.source.text));
                          },
                          [](const CallNotFound& e) { return fmt::format("CallNotFound({})", e.id); },
                      },
                      kind);
}

// Transcribe errors pass on the DeepScript error's own text; Store errors put the store error's
// English display text after a German prefix, so that part stays English.
std::string PipelineError::user_message() const {
    return std::visit(
        base::Overloaded{
            [](const Transcribe& e) { return e.error.user_message(); },
            [](const Store& e) { return fmt::format("Interner Fehler: {}", e.error.display()); },
            [](const Io& e) {
                return fmt::format("Audiodatei nicht lesbar: {} ({})", e.path.string(), e.source.text);
            },
            [](const CallNotFound&) { return std::string("Gespräch nicht gefunden"); },
        },
        kind);
}

}  // namespace recorder_core::pipeline
