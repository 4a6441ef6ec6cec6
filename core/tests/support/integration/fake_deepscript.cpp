#include "support/integration/fake_deepscript.hpp"

#include <gtest/gtest.h>

namespace testing_support {

using namespace std::chrono_literals;
using nlohmann::json;
using recorder_core::http::HttpMethod;

// server_ reads the api_key_ member, not the moved-from parameter, so api_key_ must be declared
// before server_ for this order to hold.
FakeDeepScript::FakeDeepScript(std::string api_key)
    : api_key_(std::move(api_key)),
      server_(source_path("test_servers/deepscript_stand_in.py"), {"--api-key", api_key_}),
      http_(recorder_core::http::build_http_clients({.total = 20s, .connect = 20s})) {}

json FakeDeepScript::control(HttpMethod method, const std::string& what, json body) {
    // A null body is sent as an empty body. Redirects are not followed, so each answer comes from
    // the control endpoint itself.
    auto answer =
        http_->send({.url = server_.url("/_control/" + what),
                     .headers = {},
                     .body = body.is_null() ? recorder_core::http::HttpBody{recorder_core::http::EmptyBody{}}
                                            : recorder_core::http::JsonBody{body.dump()},
                     .follow_redirects = false,
                     .method = method},
                    {});
    // A missing answer fails the test, but the function keeps going and returns null JSON.
    EXPECT_TRUE(answer.has_value()) << "the DeepScript stand-in did not answer " << what;
    // An empty body also gives null JSON. A body that is not valid JSON makes json::parse throw.
    return answer && !answer->body.empty() ? json::parse(answer->body) : json();
}

void FakeDeepScript::jobs(const json& table) {
    control(HttpMethod::Post, "jobs", table);
}

void FakeDeepScript::faults(const json& list) {
    control(HttpMethod::Post, "faults", list);
}

json FakeDeepScript::requests() {
    return control(HttpMethod::Get, "requests");
}

std::vector<std::string> FakeDeepScript::request_lines() {
    std::vector<std::string> lines;
    // Each recorded request must carry "method" and "path" strings. A null answer iterates as
    // empty and gives no lines.
    for (const auto& request : requests()) {
        lines.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
    }
    return lines;
}

std::vector<std::string> FakeDeepScript::held_jobs() {
    std::vector<std::string> ids;
    const json jobs = control(HttpMethod::Get, "jobs");
    // The jobs answer is expected to be an object keyed by job id. The ids come out in the
    // object's key order.
    for (auto job = jobs.begin(); job != jobs.end(); ++job) {
        ids.push_back(job.key());
    }
    return ids;
}

}  // namespace testing_support
