#include "support/integration/backend_stand_in.hpp"
#include "recorder_core/backend/backend_login.hpp"

#include <strings.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace testing_support {

namespace {

// Mode, key, session and log always come first; `extra` is appended unchanged after them.
std::vector<std::string> stand_in_arguments(std::string mode, const std::filesystem::path& log,
                                            std::vector<std::string> extra) {
    std::vector<std::string> arguments{
        "--mode",    std::move(mode),         "--key", BackendStandIn::valid_key,
        "--session", BackendStandIn::session, "--log", log.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

}  // namespace

// dir_ is declared before server_, so the temporary folder exists when the log path is built from
// it.
BackendStandIn::BackendStandIn(std::string mode, std::vector<std::string> extra)
    : server_(source_path("test_servers/backend_stand_in.py"),
              stand_in_arguments(std::move(mode), dir_ / "requests.jsonl", std::move(extra))) {}

std::vector<nlohmann::json> BackendStandIn::requests() const {
    std::vector<nlohmann::json> lines;
    std::ifstream file(dir_ / "requests.jsonl");
    for (std::string line; std::getline(file, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

std::vector<std::string> BackendStandIn::request_lines() const {
    std::vector<std::string> lines;
    for (const auto& request : requests()) {
        // Each logged request must carry string "method" and "path"; e.g.
        // {"method":"GET","path":"/admin"} becomes "GET /admin".
        lines.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
    }
    return lines;
}

std::string header(const nlohmann::json& request, std::string_view name) {
    // Headers are logged as [name, value] pairs; the first pair whose name matches without case
    // wins, so "content-type" finds "Content-Type".
    for (const auto& pair : request["headers"]) {
        if (strcasecmp(pair[0].get<std::string>().c_str(), std::string(name).c_str()) == 0) {
            return pair[1].get<std::string>();
        }
    }
    return "<none>";
}

bool eventually(const std::function<bool()>& done) {
    // The deadline is fixed once. `done` is checked before the deadline, so a condition that
    // already holds returns at once, and polling every 5 ms the last check may fall a few
    // milliseconds past 60 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool log_in(RecordingWindowHost& windows, const BackendStandIn& backend) {
    if (!eventually([&] { return windows.hooks("backend-login").has_value(); })) {
        return false;
    }
    windows.set_cookies({{"tarn_session", BackendStandIn::session}});
    windows.hooks("backend-login")->page_loaded(backend.url("/admin"));
    return true;
}

}  // namespace testing_support
