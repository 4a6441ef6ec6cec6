#pragma once
// The CRM client: uploads a transcript document with the stored key, asks about the key in use, and creates a
// key from the cookies of a logged-in login window. Every request carries "Accept: application/json", sends
// JSON and never follows a redirect; every outcome becomes the exchange's result or one `BackendError`.
//
// The key and the cookies are secrets: they are passed per call, never stored and never logged.
//
// Threading contract: the exchanges block until the server has answered (or the request failed), so run them
// on a worker thread and hold no lock. Any number of exchanges may run at once on one client; the client is
// immutable. A stop requested through `stop` cancels the request; the result is then `Unreachable`.
#include "recorder_core/backend/backend_error.hpp"
#include "recorder_core/backend/backend_records.hpp"
#include "recorder_core/http/http_client.hpp"

#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace recorder_core::backend {

// The maker's CRM server, built into the program; the application hands it to the client.
inline constexpr std::string_view built_in_base_url = "https://crm.tarnwick.eu";

// The one form in which a CRM base address is kept and compared: every trailing "/" removed.
std::string normalize_base_url(std::string_view base_url);

class BackendClient {
  public:
    // Every trailing "/" of `base_url` is removed; an empty address stays empty (its requests then fail).
    BackendClient(std::string_view base_url, std::shared_ptr<http::HttpClient> http);

    const std::string& base_url() const { return base_url_; }

    // Where keys are created, also the page where the user manages them.
    std::string api_keys_url() const;
    std::string login_page_url() const;
    bool is_past_login(std::string_view page_url) const;

    // The CRM's id of the stored transcript.
    std::expected<std::string, BackendError> upload_transcript(std::string_view key,
                                                               std::string_view document,
                                                               std::stop_token stop = {}) const;
    std::expected<KeyInfo, BackendError> key_info(std::string_view key, std::stop_token stop = {}) const;
    // `cookie_header` is the complete value of the "Cookie" header (see `cookie_header` of the login rules).
    std::expected<Created, BackendError> create_key(std::string_view cookie_header, std::string_view label,
                                                    std::stop_token stop = {}) const;

  private:
    std::expected<http::HttpResponse, BackendError> send(http::HttpMethod method, std::string url,
                                                         std::string_view header_name,
                                                         std::string_view header_value, http::HttpBody body,
                                                         std::stop_token stop) const;

    std::string base_url_;
    std::shared_ptr<http::HttpClient> http_;
};

}  // namespace recorder_core::backend
