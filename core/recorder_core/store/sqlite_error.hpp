#pragma once
// The error of the SQLite layer (sqlite.hpp), apart from the layer itself so that the store's error can carry
// it without bringing the SQLite C API to every user of the store.
#include <expected>
#include <string>

namespace recorder_core::store::sqlite {

// A failure of the engine (its result code and message) or one found by this layer (wrong column type,
// invalid UTF-8, invalid path), which carries `access_layer_code` (SQLITE_MISUSE) and a message of its own.
inline constexpr int access_layer_code = 21;

struct Error {
    int code = 1;  // SQLITE_ERROR
    std::string message;

    friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace recorder_core::store::sqlite
