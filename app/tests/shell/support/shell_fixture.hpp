#pragma once
// A DesktopApp with a test page in real windows, over an application state on a real store file and an
// in-memory secret store: what the page reaches through the real bridge and schemes.
#include <memory>
#include <optional>
#include <string>

#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/runtime/executor.hpp"
#include "shell/desktop_app.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

struct ShellFixtureOptions {
    // The CRM server of the application state.
    std::string backend_base_url = "https://crm.example.invalid";
    // None: an in-memory store.
    std::unique_ptr<recorder_core::secrets::SecretStore> secrets = nullptr;
};

class ShellFixture {
  public:
    // `page` is the body of index.html (the bridge helpers of the test page come with it).
    explicit ShellFixture(std::string page_body = "", ShellFixtureOptions options = {});
    ~ShellFixture();

    quillmoor_lib::shell::DesktopApp& desktop() { return *desktop_; }
    const quillmoor_lib::state::AppHandle& app() const { return *desktop_->app(); }
    quillmoor_lib::state::AppState& state() { return *state_; }
    const TempDir& dir() const { return dir_; }
    WebKitWebView* view(const char* label) { return desktop_->windows().web_view(label); }

    // Calls a command from the page of `label` through the real bridge; answers {"ok": value} or
    // {"err": text} as JSON text.
    std::string call(const char* label, const std::string& command, const std::string& args_js = "{}");

  private:
    TempDir dir_;
    std::string index_html_;
    std::string script_;
    recorder_core::runtime::Executor executor_;
    std::shared_ptr<quillmoor_lib::state::AppState> state_;
    std::unique_ptr<quillmoor_lib::shell::DesktopApp> desktop_;
};

}  // namespace testing_support
