#pragma once
// The running program's shell: the windows with their schemes, the command bridge, the seams of the
// application state, the tray and the wake-up of a second start. One object, made on the UI thread by `run`
// and kept for the life of the process.
//
// The bridge: a command call posted by the app page of "main", "recorder" or "prompt" is the message
// {cmd, args}; it is dispatched over the command table by its exact name, and the page's promise settles
// with the answer's JSON text (the page parses it) or rejects with the error text. Calls from a window that
// is not showing the app page are refused.
//
// Threading: the UI thread owns the object; the seams it hands out may be used from any thread.
#include <memory>
#include <optional>
#include <string>

#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/state/app_handle.hpp"
#include "recorder_core/runtime/executor.hpp"
#include "shell/gtk_seams.hpp"
#include "shell/page_assets.hpp"
#include "shell/tray.hpp"
#include "shell/web_windows.hpp"

namespace quillmoor_lib::shell {

// The running version, as the version memo and the page see it: the project's version in CMake.
inline constexpr std::string_view app_version = QM_APP_VERSION;

class DesktopApp final : public WebWindowsDelegate {
  public:
    DesktopApp(PageAssets page, recorder_core::runtime::Executor& executor);
    ~DesktopApp() override;

    WebWindows& windows() { return windows_; }
    commands::CommandTable& commands() { return commands_; }
    recorder_core::runtime::Executor& executor() { return executor_; }
    // The shell's side of the application handle.
    state::Shell seams() const;

    // Makes the state visible to commands, the tray and the playback scheme.
    void register_app(state::AppHandle app) { app_.emplace(std::move(app)); }
    const std::optional<state::AppHandle>& app() const { return app_; }

    void set_tray(std::unique_ptr<Tray> tray) { tray_ = std::move(tray); }

    void on_page_message(std::string_view label, bool from_app_page, std::string_view message_json,
                         PageReply reply) override;
    void on_playback_request(SchemeRequest request, SchemeResponder respond) override;
    void open_external(std::string uri) override;

  private:
    recorder_core::runtime::Executor& executor_;
    WebWindows windows_;
    commands::CommandTable commands_;
    std::shared_ptr<GtkWindowSeams> window_seams_;
    std::shared_ptr<DesktopNotifier> notifier_;
    std::shared_ptr<state::Autostart> autostart_;
    std::shared_ptr<DesktopUrlOpener> urls_;
    std::optional<state::AppHandle> app_;
    std::unique_ptr<Tray> tray_;
};

// The autostart registration of this program, or a refusing one when the entry's place is unknown.
std::shared_ptr<state::Autostart> make_autostart();

}  // namespace quillmoor_lib::shell
