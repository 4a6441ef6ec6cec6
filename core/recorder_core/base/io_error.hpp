#pragma once
// The error of file operations: the system's kind and text. Callers branch on the kind only where a missing
// file means something of its own (not-found); everything else just carries the text up to the log or user.
#include <string>
#include <system_error>

namespace recorder_core::base {

enum class IoErrorKind { NotFound, PermissionDenied, InvalidData, WriteZero, Other };

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string text;

    // The error of a failed system call, from its errno value.
    static IoError from_errno(int error_number);
    // The error of a failed std::filesystem operation.
    static IoError from_error_code(const std::error_code& error);

    const std::string& display() const { return text; }
    bool is_not_found() const { return kind == IoErrorKind::NotFound; }

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace recorder_core::base
