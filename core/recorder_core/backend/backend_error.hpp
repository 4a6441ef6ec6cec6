#pragma once
// The one error of the CRM exchanges. Its display text is what the user finally reads, so it is German and
// never carries the raw answer body: only the server's "error"/"errors" texts or a fixed phrase reach it.
#include <cstdint>
#include <string>
#include <variant>

namespace recorder_core::backend {

struct BackendError {
    // Key creation was answered with a redirect or 401: the login window's cookies carry no valid login.
    struct NotLoggedIn {
        friend bool operator==(const NotLoggedIn&, const NotLoggedIn&) = default;
    };
    // Key creation was answered 403: this login (an impersonation, say) may not create keys.
    struct LoginCannotCreateKey {
        friend bool operator==(const LoginCannotCreateKey&, const LoginCannotCreateKey&) = default;
    };
    // A request with the CRM key was answered 401.
    struct KeyInvalid {
        friend bool operator==(const KeyInvalid&, const KeyInvalid&) = default;
    };
    // A request with the CRM key was answered 503.
    struct Unavailable {
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    // The upload was answered 400 or 422; the message may be empty.
    struct Rejected {
        std::string message;
        friend bool operator==(const Rejected&, const Rejected&) = default;
    };
    // Any other unexpected answer; the message may be empty.
    struct Http {
        std::string message;
        std::uint16_t status = 0;
        friend bool operator==(const Http&, const Http&) = default;
    };
    // No answer at all; holds the display text of the transport's error.
    struct Unreachable {
        std::string text;
        friend bool operator==(const Unreachable&, const Unreachable&) = default;
    };

    std::variant<NotLoggedIn, LoginCannotCreateKey, KeyInvalid, Unavailable, Rejected, Http, Unreachable>
        detail;

    std::string display() const;

    friend bool operator==(const BackendError&, const BackendError&) = default;
};

}  // namespace recorder_core::backend
