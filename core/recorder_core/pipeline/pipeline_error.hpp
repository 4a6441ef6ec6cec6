#pragma once
// The error of the transcription pipeline: an English display text for the log, a debug form, and the German
// text stored with a failed call and shown to the user.
#include <filesystem>
#include <string>
#include <variant>

#include "recorder_core/base/io_error.hpp"
#include "recorder_core/store/call_record.hpp"
#include "recorder_core/store/store_error.hpp"
#include "recorder_core/transcribe/deepscript/deepscript_error.hpp"

namespace recorder_core::pipeline {

struct PipelineError {
    // Uploading or waiting for a remote job failed.
    struct Transcribe {
        transcribe::deepscript::DeepScriptError error;
        friend bool operator==(const Transcribe&, const Transcribe&) = default;
    };
    // A store operation failed.
    struct Store {
        store::StoreError error;
        friend bool operator==(const Store&, const Store&) = default;
    };
    // A track file could not be converted, or the upload folder could not be made.
    struct Io {
        std::filesystem::path path;
        base::IoError source;
        friend bool operator==(const Io&, const Io&) = default;
    };
    struct CallNotFound {
        store::CallId id;
        friend bool operator==(const CallNotFound&, const CallNotFound&) = default;
    };
    using Kind = std::variant<Transcribe, Store, Io, CallNotFound>;

    Kind kind;

    PipelineError(Kind k) : kind(std::move(k)) {}
    // Lets store results flow into pipeline results unchanged.
    PipelineError(store::StoreError e) : kind(Store{std::move(e)}) {}

    // Transcribe: "transcription failed: {debug}"; Store: the store error's display text; Io: "cannot read
    // audio file {path}: {text}"; CallNotFound: "call {id} not found".
    std::string display() const;
    // The variant name and its payload: `Transcribe(Timeout)`, `Store(Corrupt("x"))`, `CallNotFound(7)`,
    // `Io { path: "/a.wav", source: NotFound("No such file or directory") }`.
    std::string debug() const;
    // German: the DeepScript error's own text, "Interner Fehler: {}", "Audiodatei nicht lesbar: {} ({})" or
    // "Gespräch nicht gefunden".
    std::string user_message() const;

    friend bool operator==(const PipelineError&, const PipelineError&) = default;
};

}  // namespace recorder_core::pipeline
