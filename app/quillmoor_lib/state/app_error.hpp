#pragma once
// The error of every operation of the application state: a text the page shows unchanged (German where a
// user sees it), or that a background job logs.
#include <expected>
#include <string>

namespace quillmoor_lib {

struct AppError {
    std::string text;

    std::string display() const { return text; }
    friend bool operator==(const AppError&, const AppError&) = default;
};

template <typename T>
using AppResult = std::expected<T, AppError>;

inline std::unexpected<AppError> app_error(std::string text) {
    return std::unexpected(AppError{std::move(text)});
}

}  // namespace quillmoor_lib
