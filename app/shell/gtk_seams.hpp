#pragma once
// The shell's side of the application's seams on GTK: events and window operations posted to the UI thread,
// desktop notifications, the XDG autostart entry and the browser.
//
// Threading: every action may be called from any thread and never waits for the UI thread; it is posted. A
// label is known to exist before posting (the label set is mirrored under a mutex), so a missing window is
// answered at once as `no_window`. Queries (`is_visible`, `cookies`) wait for the UI thread when called
// elsewhere; on the UI thread they run directly.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quillmoor_lib/state/shell_seams.hpp"
#include "shell/web_windows.hpp"

namespace quillmoor_lib::shell {

// Events and windows over one WebWindows. Construct on the UI thread; `windows` must outlive the object.
class GtkWindowSeams final : public state::EventSink, public state::WindowHost {
  public:
    explicit GtkWindowSeams(WebWindows& windows) : windows_(windows) {}

    state::ShellResult emit_all(std::string_view event, std::string_view payload) override;
    // With no app window shown, nothing is posted: the UI thread is not woken for an event nobody gets.
    state::ShellResult emit_shown(std::string_view event, std::string_view payload) override;
    std::stop_token window_shown() override { return windows_.app_window_shown(); }
    state::ShellResult emit_to(std::string_view label, std::string_view event,
                               std::string_view payload) override;

    state::ShellResult show(std::string_view label) override;
    state::ShellResult hide(std::string_view label) override;
    state::ShellResult unminimise(std::string_view label) override;
    state::ShellResult focus(std::string_view label) override;
    state::ShellResult destroy(std::string_view label) override;
    bool is_visible(std::string_view label) override;
    state::ShellResult open_external(const state::ExternalWindow& window,
                                     state::ExternalWindowHooks hooks) override;
    std::expected<std::vector<recorder_core::backend::Cookie>, state::ShellError> cookies(
        std::string_view label, std::string_view url) override;

  private:
    using WindowAction = void (*)(WebWindows&, std::string_view);
    state::ShellResult post_window_action(std::string_view label, WindowAction action);
    state::ShellResult post_event(WebWindows::EventReceivers receivers, std::string_view event,
                                  std::string_view payload);

    WebWindows& windows_;
};

// The desktop's notification service over the session bus, asked from the UI thread without waiting for its
// answer.
class DesktopNotifier final : public state::Notifier {
  public:
    state::ShellResult notify(std::string_view title, std::string_view body) override;
};

// "$XDG_CONFIG_HOME/autostart/eu.tarnwick.quillmoor.desktop", starting `executable` with "--autostart".
class XdgAutostart final : public state::Autostart {
  public:
    XdgAutostart(std::filesystem::path entry_path, std::filesystem::path executable);
    state::ShellResult set_enabled(bool enabled) override;
    std::expected<bool, state::ShellError> is_enabled() override;

    // The entry's text for `executable`.
    static std::string entry_text(const std::filesystem::path& executable);

  private:
    std::filesystem::path entry_path_;
    std::filesystem::path executable_;
};

// The desktop's default handler for web and mail addresses; other schemes are refused, so a page can never
// make the program launch a local file or program.
class DesktopUrlOpener final : public state::UrlOpener {
  public:
    state::ShellResult open(std::string_view url) override;
};

// The autostart entry's path for this user, or the error text.
std::expected<std::filesystem::path, std::string> autostart_entry_path();

}  // namespace quillmoor_lib::shell
