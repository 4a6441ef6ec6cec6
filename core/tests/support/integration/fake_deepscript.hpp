#pragma once
// The local DeepScript stand-in (test_servers/deepscript_stand_in.py) for one test, with its control routes:
// job tables, faults and the record of what the service was asked.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "recorder_core/http/default_http_client.hpp"
#include "support/local_server.hpp"

namespace testing_support {

class FakeDeepScript {
  public:
    explicit FakeDeepScript(std::string api_key = "test-key");

    const std::string& api_key() const { return api_key_; }
    // The API base address to give the client.
    std::string base_url() const { return server_.url("/v1"); }

    // Scripts the jobs of uploaded file names (see the script's description of the job table).
    void jobs(const nlohmann::json& table);
    void faults(const nlohmann::json& list);
    // Every API request so far.
    nlohmann::json requests();
    // "METHOD /path" of every API request so far.
    std::vector<std::string> request_lines();
    // The ids of the jobs the service still holds.
    std::vector<std::string> held_jobs();

  private:
    nlohmann::json control(recorder_core::http::HttpMethod method, const std::string& what,
                           nlohmann::json body = nullptr);

    std::string api_key_;
    LocalServer server_;
    std::shared_ptr<recorder_core::http::DefaultHttpClient> http_;
};

}  // namespace testing_support
