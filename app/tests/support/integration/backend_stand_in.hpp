#pragma once
// The CRM stand-in (test_servers/backend_stand_in.py) for the tests of the login, the upload and the backend
// commands, and the user's part of a login played on the recording window host: the login window's cookies
// carry the stand-in's session, and a page past the login finishes loading.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/local_server.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

class BackendStandIn {
  public:
    // A key the stand-in accepts from the start, and a session cookie value it counts as logged in.
    static constexpr const char* valid_key = "crm_valid_0123456789";
    static constexpr const char* session = "session-of-the-login-window";

    // `extra`: further options of the stand-in (e.g. --tls-cert and --tls-key).
    explicit BackendStandIn(std::string mode = "ok", std::vector<std::string> extra = {});

    std::uint16_t port() const { return server_.port(); }

    // The base address, "http://127.0.0.1:PORT".
    std::string url(std::string_view path = "") const { return server_.url(path); }
    // Every request the stand-in received, in order: {"method", "path", "headers", "body"}.
    std::vector<nlohmann::json> requests() const;
    // "METHOD path" of each request.
    std::vector<std::string> request_lines() const;

  private:
    TempDir dir_;
    LocalServer server_;
};

// The value of a header of a logged request (names compare without case), or "<none>".
std::string header(const nlohmann::json& request, std::string_view name);

// Waits until the login window is open, gives it the stand-in's session cookie and reports that the
// stand-in's admin page has loaded. False when no window opened within the time-out.
bool log_in(RecordingWindowHost& windows, const BackendStandIn& backend);

// Waits until `done` holds (polling); false after the time-out.
bool eventually(const std::function<bool()>& done);

}  // namespace testing_support
