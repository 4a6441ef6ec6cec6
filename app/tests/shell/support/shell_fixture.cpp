/*
 * Builds a whole desktop shell for tests under the fixture's temporary folder: a store file,
 * settings, recording and playback folders, an application state over them, and a DesktopApp
 * serving a two-file page (the test's body plus the bridge script) to its windows. The constructor
 * works in a fixed order (GTK, store, state, desktop, app handle, commands, windows) and then
 * waits for the "main", "recorder" and "prompt" views to load. call() then runs commands through
 * the page's own invoke helper, so each answer passes through the real message handler and its
 * JSON text.
 */
#include "support/shell_fixture.hpp"

#include <gtest/gtest.h>

#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/store/store.hpp"
#include "shell/commands/app_commands.hpp"
#include "shell/program_updates.hpp"
#include "support/gtk_loop.hpp"
#include "support/memory_secret_store.hpp"

namespace testing_support {
namespace {

// The page side of the transport, as the real page has it: commands through the "quillmoor" handler,
// events through window.__quillmoor_event.
constexpr const char* bridge_script = R"js(
window.events = [];
window.__quillmoor_event = (name, payload) => window.events.push([name, payload]);
window.invokeText = (cmd, args) => window.webkit.messageHandlers.quillmoor.postMessage({ cmd, args });
window.invoke = async (cmd, args) => {
  try {
    return { ok: JSON.parse(await window.invokeText(cmd, args)) };
  } catch (e) {
    return { err: e instanceof Error ? e.message : String(e) };
  }
};
)js";

}  // namespace

// The page loads /bridge.js from its head with a plain script tag, so the helpers exist before any
// script in the test's body runs.
ShellFixture::ShellFixture(std::string page_body, ShellFixtureOptions options)
    : index_html_(
          "<!doctype html><html><head><meta charset=utf-8><script src=\"/bridge.js\"></script></head><body>" +
          page_body + "</body></html>"),
      script_(bridge_script) {
    // GTK is set up before any window or web view is made below.
    init_gtk();
    auto store = recorder_core::store::open_store(dir_ / "calls.sqlite");
    // Without a store there is nothing to build the state on, so the test is marked failed and the
    // process stops here rather than dereference an empty result.
    if (!store) {
        ADD_FAILURE() << store.error().display();
        std::abort();
    }
    quillmoor_lib::state::AppState::Config config;
    config.settings_path = dir_ / "config" / "settings.json";
    config.recordings_dir = dir_ / "recordings";
    config.playback_dir = dir_ / "playback";
    config.wall_clock = quillmoor_lib::state::system_wall_clock();
    config.backend_base_url = std::move(options.backend_base_url);
    // A null options.secrets is replaced by an in-memory store, so the state always gets one.
    state_ = std::make_shared<quillmoor_lib::state::AppState>(
        std::move(*store),
        options.secrets ? std::move(options.secrets) : std::make_unique<MemorySecretStore>(),
        std::move(config));
    desktop_ = std::make_unique<quillmoor_lib::shell::DesktopApp>(
        quillmoor_lib::shell::PageAssets{{"/index.html", {"text/html", index_html_}},
                                         {"/bridge.js", {"text/javascript", script_}}},
        executor_);
    // The handle holds a pointer to executor_, which is declared before state_ and desktop_ and so
    // outlives both.
    desktop_->register_app(quillmoor_lib::state::AppHandle(quillmoor_lib::state::AppHandle::Parts{
        .state = state_,
        .shell = desktop_->seams(),
        .executor = &executor_,
        .clock = recorder_core::runtime::monotonic_clock(),
        .wall_clock = quillmoor_lib::state::system_wall_clock(),
    }));
    // Every room's commands, as start-up adds them.
    const std::string program_path = "quillmoor";
    // program_path is one string viewed as a span of one element; program updates keep their data
    // under the fixture's "data" folder.
    quillmoor_lib::shell::add_app_commands(
        desktop_->commands(),
        quillmoor_lib::shell::make_program_updates(*state_, dir_ / "data", std::span(&program_path, 1)));
    // A failed window creation is recorded, but the constructor goes on to the load waits.
    if (auto made = desktop_->windows().create_app_windows(); !made) {
        ADD_FAILURE() << made.error();
    }
    // Each view is waited on in turn, and a load failure names its label.
    for (const char* label : {"main", "recorder", "prompt"}) {
        if (auto loaded = wait_loaded(view(label)); !loaded) {
            ADD_FAILURE() << label << ": " << loaded.message();
        }
    }
}

// Members go in reverse order of declaration: desktop_ first, then state_, executor_, the page
// texts and the temporary folder last, so the store file and executor outlive the windows using
// them.
ShellFixture::~ShellFixture() = default;

// The command is pasted between double quotes as it stands, so it must hold no double quote;
// args_js is pasted as a JavaScript expression. For call("main", "x") the view runs: return await
// window.invoke("x", {});
std::string ShellFixture::call(const char* label, const std::string& command, const std::string& args_js) {
    return call_async(view(label),
                      "return await window.invoke(" + std::string("\"") + command + "\", " + args_js + ");");
}

}  // namespace testing_support
