#pragma once
// The program's HTTP client over libcurl: two configured clients, one that follows up to 10 redirects (from
// https to https only) and one that follows none, each with its own idle connections. Nothing else is
// configured: no user agent, no cookies kept, no compressed transfer; TLS verification and proxies as libcurl
// does them.
#include "recorder_core/http/http_client.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

namespace recorder_core::http {

struct HttpLimits {
    std::chrono::milliseconds total{600'000};  // from the start of the request to the last byte of the answer
    std::chrono::milliseconds connect{30'000};
    // A larger answer body ends the request with an error: no real answer comes near it, and an endless
    // answer must not take the memory.
    std::size_t max_body_bytes = std::size_t{256} << 20;
    // The certificate authorities to trust in place of the system's; empty: the system's. Tests trust the
    // authority they made for their local HTTPS servers.
    std::filesystem::path trusted_ca_file{};
};

class DefaultHttpClient final : public HttpClient {
  public:
    class Client;  // one configured libcurl client with its connection pool

    DefaultHttpClient(std::unique_ptr<Client> redirecting, std::unique_ptr<Client> direct);
    ~DefaultHttpClient() override;

    // Threading contract: see `HttpClient`; each call runs its own transfer on the calling thread.
    HttpResult send(HttpRequest request, std::stop_token stop) override;

  private:
    std::unique_ptr<Client> redirecting_;
    std::unique_ptr<Client> direct_;
};

// Builds the program's one HTTP client. It cannot work without it: a failure ends the process with a message.
// Tests pass short time-outs and small bounds; the program uses the defaults.
std::shared_ptr<DefaultHttpClient> build_http_clients(HttpLimits limits = {});

}  // namespace recorder_core::http
