#pragma once
// The error of every store operation.
#include <expected>
#include <string>
#include <variant>

#include "recorder_core/store/sqlite_error.hpp"
#include "recorder_core/transcript/merge_error.hpp"

namespace recorder_core::store {

struct StoreError {
    // A failure of the database layer: the engine's code and message, or a condition found by the access
    // layer (wrong column type, invalid UTF-8 text, invalid path).
    struct Sqlite {
        sqlite::Error error;
        friend bool operator==(const Sqlite&, const Sqlite&) = default;
    };
    // A stored value that cannot be read, or a path that cannot be stored.
    struct Corrupt {
        std::string text;
        friend bool operator==(const Corrupt&, const Corrupt&) = default;
    };
    // A refused speaker merge.
    struct Merge {
        transcript::MergeError error;
        friend bool operator==(const Merge&, const Merge&) = default;
    };
    // A title of more than 120 characters.
    struct TitleTooLong {
        friend bool operator==(const TitleTooLong&, const TitleTooLong&) = default;
    };
    using Kind = std::variant<Sqlite, Corrupt, Merge, TitleTooLong>;

    Kind kind;

    StoreError(Kind k) : kind(std::move(k)) {}
    // Lets database results flow into store results unchanged.
    StoreError(sqlite::Error e) : kind(Sqlite{std::move(e)}) {}
    StoreError(transcript::MergeError e) : kind(Merge{std::move(e)}) {}

    static StoreError corrupt(std::string text) { return StoreError(Corrupt{std::move(text)}); }

    // Of a read: a stored value that cannot be read as its column's type or form (`Corrupt`, or a wrong type
    // or broken UTF-8 found by the access layer). The row is damaged, while the database itself works.
    bool is_damaged_value() const;

    // Sqlite: the carried message; Corrupt: "corrupt stored value: {}"; Merge: the merge error's own text;
    // TitleTooLong: "Titel zu lang (max. 120 Zeichen)".
    std::string display() const;
    // The variant name with its payload's debug form in parentheses, e.g. `Corrupt("unknown call status:
    // X")`, `Merge(Cycle)`, `TitleTooLong`. Printed in log lines.
    std::string debug() const;

    friend bool operator==(const StoreError&, const StoreError&) = default;
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace recorder_core::store
