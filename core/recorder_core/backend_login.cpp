/*
 * Implements the login rules with its own address parsing on libcurl's URL interface and scalar
 * value counting on ICU's UTF-8 macros. parse_address reads scheme, host, port and path through
 * take_part, which copies each part out of curl's memory and flags any failure. is_past_login
 * compares two such parsed addresses, and key_label builds the label and cuts it with
 * first_scalar_values.
 */
#include "recorder_core/backend_login.hpp"

#include "recorder_core/unicode_text.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace recorder_core::backend {
namespace {

constexpr std::string_view product_name = "Quillmoor";
// Signed 32-bit because ICU's U8_FWD_N counts with int32 offsets.
constexpr std::int32_t key_label_max_scalar_values = 100;
constexpr auto expiry_margin = std::chrono::seconds(60);

// The parts of an address that decide its origin and its login path.
struct ParsedAddress {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
};

// Copies the part and frees curl's buffer; on failure it clears ok and returns an empty text. ok
// is never set back to true, so one failed part spoils the whole result.
std::string take_part(CURLU* url, CURLUPart part, unsigned int flags, bool& ok) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        ok = false;
        return {};
    }
    std::string result(text);
    curl_free(text);
    return result;
}

// Nothing when the address does not parse or its origin is opaque (no host, as in a file address).
std::optional<ParsedAddress> parse_address(std::string_view address) {
    // curl_url_cleanup frees the handle on every return path.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    // Copied because curl needs a nul-terminated text and a string_view need not be one.
    const std::string text(address);
    if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    bool ok = true;
    ParsedAddress parsed{
        .scheme = take_part(url.get(), CURLUPART_SCHEME, 0, ok),
        .host = take_part(url.get(), CURLUPART_HOST, 0, ok),
        .port = take_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, ok),
        .path = take_part(url.get(), CURLUPART_PATH, 0, ok),
    };
    // An address without a host, such as a file address, has no origin to compare.
    if (!ok || parsed.host.empty()) {
        return std::nullopt;
    }
    // Host names compare without regard to ASCII case, as the browser writes them in lower case.
    for (char& c : parsed.host) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return parsed;
}

// The first `count` scalar values of `text`; a byte that is not valid UTF-8 counts as one of its own.
std::string_view first_scalar_values(std::string_view text, std::int32_t count) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t end = 0;
    // Advances end by at most count code points and never past length; a text shorter than count
    // is returned whole.
    U8_FWD_N(bytes, end, length, count);
    return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string login_page_url(std::string_view base_url) {
    return fmt::format("{}{}", base_url, login_path);
}

bool is_past_login(std::string_view base_url, std::string_view page_url) {
    const auto page = parse_address(page_url);
    const auto base = parse_address(base_url);
    if (!page || !base) {
        return false;
    }
    if (page->scheme != base->scheme || page->host != base->host || page->port != base->port) {
        return false;
    }
    // Trailing slashes of the base path are removed before the login path is added, so a base path
    // of "/" does not give a doubled slash.
    const std::string login = fmt::format("{}{}", without_trailing_slashes(base->path), login_path);
    const std::string_view path = page->path;
    const bool inside_login =
        path == login || (path.starts_with(login) && path.size() > login.size() && path[login.size()] == '/');
    return !inside_login;
}

std::vector<std::string> cookie_pairs(std::span<const Cookie> cookies) {
    std::vector<std::string> pairs;
    pairs.reserve(cookies.size());
    for (const Cookie& cookie : cookies) {
        pairs.push_back(fmt::format("{}={}", cookie.name, cookie.value));
    }
    return pairs;
}

std::string cookie_header(std::span<const Cookie> cookies) {
    return fmt::format("{}", fmt::join(cookie_pairs(cookies), "; "));
}

std::string key_label(std::optional<std::string_view> computer_name) {
    const std::string_view name = unicode_text::trim_white_space(computer_name.value_or(""));
    const std::string label =
        name.empty() ? std::string(product_name) : fmt::format("{} ({})", product_name, name);
    // The cut counts the product name and the parentheses too, so the name itself keeps fewer than
    // 100 scalar values.
    return std::string(first_scalar_values(label, key_label_max_scalar_values));
}

LoginAttempt LoginAttempt::from_result(const std::expected<Created, BackendError>& result) {
    // A successful creation passes its key and expiry on unchanged as the outcome.
    if (result) {
        return {*result};
    }
    const BackendError& error = result.error();
    if (std::holds_alternative<BackendError::NotLoggedIn>(error.detail)) {
        return {NotLoggedIn{}};
    }
    if (std::holds_alternative<BackendError::LoginCannotCreateKey>(error.detail)) {
        return {CannotCreateKey{error.display()}};
    }
    return {Failed{error.display()}};
}

bool key_needs_login(const std::optional<StoredKey>& stored, date_time::Instant now) {
    if (!stored) {
        return true;
    }
    if (!stored->expires_at) {
        return false;
    }
    // Exactly 60 seconds before expiry already counts as needing a login.
    return now + expiry_margin >= *stored->expires_at;
}

}  // namespace recorder_core::backend
