#pragma once
// The error of every operation of the application state: a text the page shows unchanged (German where a
// user sees it), or that a background job logs.
#include <expected>
#include <string>

namespace quillmoor_lib::state {

struct AppError {
    // What the code may need to tell apart; the text alone is for people.
    enum class Kind {
        other,
        devices_busy,    // another recording start or an update installation holds the devices
        devices_tested,  // a device test holds the devices
    };
    std::string text;
    Kind kind = Kind::other;

    std::string display() const { return text; }
    friend bool operator==(const AppError&, const AppError&) = default;
};

template <typename T>
using AppResult = std::expected<T, AppError>;

inline std::unexpected<AppError> app_error(std::string text) {
    return std::unexpected(AppError{std::move(text)});
}

}  // namespace quillmoor_lib::state
