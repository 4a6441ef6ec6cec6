/*
 * Parses an address with libcurl's URL parser and returns its scheme, host, port and path. The
 * result is empty when any part cannot be read or the host is empty. The port falls back to the
 * scheme's default, and the host is folded to lower case.
 */
#include "recorder_core/http/address.hpp"

#include <curl/curl.h>

#include <memory>

namespace recorder_core::http {
namespace {

// On failure this sets ok to false and never back to true, so one failed part fails the whole
// parse.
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

}  // namespace

std::optional<AddressParts> parse_address(std::string_view address) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    // Copied to get the terminating NUL that libcurl needs.
    const std::string text(address);
    if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    bool ok = true;
    AddressParts parsed{
        .scheme = take_part(url.get(), CURLUPART_SCHEME, 0, ok),
        .host = take_part(url.get(), CURLUPART_HOST, 0, ok),
        .port = take_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, ok),
        .path = take_part(url.get(), CURLUPART_PATH, 0, ok),
    };
    if (!ok || parsed.host.empty()) {
        return std::nullopt;
    }
    // The browser writes host names in lower case.
    for (char& c : parsed.host) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return parsed;
}

}  // namespace recorder_core::http
