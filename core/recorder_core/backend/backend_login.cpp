/*
 * Implements the login rules on the arguments alone: the login page address, the origin and path
 * test for leaving the login, the Cookie header, the key label, the mapping of a key creation
 * result to a login outcome, and the expiry test of a stored key. Addresses are parsed by
 * http::parse_address, and unicode_text::first_scalar_values limits the label length.
 */
#include "recorder_core/backend/backend_login.hpp"

#include "recorder_core/http/address.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

namespace recorder_core::backend {
namespace {

constexpr std::string_view product_name = "Quillmoor";
// Counted in Unicode scalar values rather than bytes.
constexpr std::size_t key_label_max_scalar_values = 100;
// A key that expires within this margin is treated as needing a new login.
constexpr auto expiry_margin = std::chrono::seconds(60);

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
    const auto page = http::parse_address(page_url);
    const auto base = http::parse_address(base_url);
    if (!page || !base) {
        return false;
    }
    if (page->scheme != base->scheme || page->host != base->host || page->port != base->port) {
        return false;
    }
    // Trailing slashes of the base path are dropped before the login path is appended, so base
    // paths "/crm/" and "/crm" give the same login path.
    const std::string login = fmt::format("{}{}", without_trailing_slashes(base->path), login_path);
    const std::string_view path = page->path;
    // Inside means equal to the login path, or below it after a "/". A longer segment that only
    // shares its start, e.g. the login path followed by "x", counts as past the login.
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
    // A missing or whitespace-only name trims to empty and gives the product name alone.
    const std::string_view name = unicode_text::trim_white_space(computer_name.value_or(""));
    const std::string label =
        name.empty() ? std::string(product_name) : fmt::format("{} ({})", product_name, name);
    // The cut applies to the whole label, so a long computer name can lose the closing
    // parenthesis.
    return std::string(unicode_text::first_scalar_values(label, key_label_max_scalar_values));
}

LoginAttempt LoginAttempt::from_result(const std::expected<Created, BackendError>& result) {
    if (result) {
        return {*result};
    }
    const BackendError& error = result.error();
    // NotLoggedIn carries no text because the window simply stays open; the other failures carry
    // the error's display text.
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
    // The boundary counts as expiring: with an expiry exactly 60 seconds after now, now + 60 s >=
    // expiry holds, so the result is true.
    return now + expiry_margin >= *stored->expires_at;
}

}  // namespace recorder_core::backend
