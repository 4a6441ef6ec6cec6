#pragma once
// The rules the CRM login flow rests on: where the login page is, when a loaded page lies past it, the form
// of the "Cookie" header, the label of a new key, the login outcome, and whether a stored key is still
// usable. All are pure functions; any thread may call them.
#include "recorder_core/backend/backend_error.hpp"
#include "recorder_core/backend/backend_records.hpp"
#include "recorder_core/date_time/date_time.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace recorder_core::backend {

// The path below the CRM base address where the login lives.
inline constexpr std::string_view login_path = "/tarnadm";

// The base address followed by the login path; nothing is encoded or validated.
std::string login_page_url(std::string_view base_url);

// True when `page_url` has the origin of `base_url` (scheme, host, port; a missing port is the scheme's
// default) and its path is neither the login path below the base path nor inside it. Paths compare byte for
// byte; query and fragment play no part. An address that does not parse, or has no host, gives false.
bool is_past_login(std::string_view base_url, std::string_view page_url);

// A cookie of the login window, as its cookie store returns it; no other attribute matters.
struct Cookie {
    std::string name;
    std::string value;
};

// One "name=value" text per cookie, exactly as stored (no quoting or escaping), in the given order.
std::vector<std::string> cookie_pairs(std::span<const Cookie> cookies);

// The value of the one "Cookie" header: the pairs joined with "; ".
std::string cookie_header(std::span<const Cookie> cookies);

// The label of a new key: "Quillmoor (name)" with the trimmed computer name, "Quillmoor" alone without one,
// cut to 100 Unicode scalar values.
std::string key_label(std::optional<std::string_view> computer_name);

// The outcome of one attempt to finish the login.
struct LoginAttempt {
    // The cookies carry no valid login (any more); the window stays open for the user.
    struct NotLoggedIn {
        friend bool operator==(const NotLoggedIn&, const NotLoggedIn&) = default;
    };
    // The logged-in account may not create keys; holds the text to show.
    struct CannotCreateKey {
        std::string text;
        friend bool operator==(const CannotCreateKey&, const CannotCreateKey&) = default;
    };
    // Any other failure; holds the text to show.
    struct Failed {
        std::string text;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    std::variant<NotLoggedIn, CannotCreateKey, Failed, Created> outcome;

    static LoginAttempt from_result(const std::expected<Created, BackendError>& result);

    friend bool operator==(const LoginAttempt&, const LoginAttempt&) = default;
};

// The CRM key as the credential store and the settings hold it.
struct StoredKey {
    std::string key;                               // a secret: never logged or shown
    std::optional<date_time::Instant> expires_at;  // none: used until the server refuses it
};

// True when the upload must run the login first: no key, or one that expires within the next 60 seconds
// (exactly 60 seconds counts as expiring).
bool key_needs_login(const std::optional<StoredKey>& stored, date_time::Instant now);

}  // namespace recorder_core::backend
