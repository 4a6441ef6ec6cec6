#pragma once
// The plain text a finished transcript is sent to the CRM server as, built from the call's detail exactly as
// the detail view shows it (labels after renames and merges, texts after corrections):
//
//   Titel: {title}
//   Datum: {dd.mm.yyyy hh:mm}
//   Kanal: {app}
//   Dauer: {minutes} min
//
//   [{mm:ss or h:mm:ss}] {label}: {text}
//   ...
//
// Lines are joined by "\n" with none after the last. Pure functions: safe on any thread.
#include <expected>
#include <optional>
#include <string>

#include "recorder_core/read_models/call_read_models.hpp"

namespace recorder_core::read_models {

// The document, or the user text "Kein Transkript zum Hochladen" when no segment has a non-blank text.
std::expected<std::string, std::string> build_upload_document(const CallDetail& detail);

// "[{stamp}] {label}: {text trimmed}", or none when the trimmed text is empty.
std::optional<std::string> transcript_line(const SegmentView& segment);

}  // namespace recorder_core::read_models
