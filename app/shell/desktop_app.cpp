/*
 * Builds the shell's seams and routes the page's traffic. The constructor makes the windows with
 * this object as their delegate, plus the notifier, the autostart and the URL opener, which
 * `seams` hands to the application state. `on_page_message` parses a message, checks its command
 * name and origin, and dispatches it over the command table once `register_app` has supplied the
 * state. Playback requests are served on the blocking pool, and a link that cannot be opened is
 * only logged.
 */
#include "shell/desktop_app.hpp"

#include <fmt/format.h>

#include "quillmoor_lib/playback/playback_serving.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/base/strict_json.hpp"

namespace quillmoor_lib::shell {
namespace {

// When the user's folders cannot be told, the registration cannot be written; saying so beats guessing.
class UnavailableAutostart final : public state::Autostart {
  public:
    explicit UnavailableAutostart(std::string reason) : reason_(std::move(reason)) {}
    state::ShellResult set_enabled(bool) override {
        return std::unexpected(state::ShellError{state::ShellError::Kind::failed, reason_});
    }
    std::expected<bool, state::ShellError> is_enabled() override {
        return std::unexpected(state::ShellError{state::ShellError::Kind::failed, reason_});
    }

  private:
    std::string reason_;
};

}  // namespace

std::shared_ptr<state::Autostart> make_autostart() {
    auto entry = autostart_entry_path();
    std::error_code error;
    // The executable is read from the /proc link. If this fails, or the entry path is unknown, the
    // result is a refusing autostart that carries the reason, and start-up goes on.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!entry || error) {
        // When the entry path is unknown its error is the reason; otherwise the link's error
        // message is.
        return std::make_shared<UnavailableAutostart>(entry ? error.message() : entry.error());
    }
    return std::make_shared<XdgAutostart>(*entry, executable);
}

DesktopApp::DesktopApp(PageAssets page, recorder_core::runtime::Executor& executor)
    : executor_(executor),
      windows_(std::move(page), *this),
      window_seams_(std::make_shared<GtkWindowSeams>(windows_)),
      notifier_(std::make_shared<DesktopNotifier>()),
      autostart_(make_autostart()),
      urls_(std::make_shared<DesktopUrlOpener>()) {}

DesktopApp::~DesktopApp() = default;

state::Shell DesktopApp::seams() const {
    return state::Shell{window_seams_, window_seams_, notifier_, autostart_, urls_};
}

void DesktopApp::on_page_message(std::string_view, bool from_app_page, std::string_view message_json,
                                 PageReply reply) {
    namespace strict_json = recorder_core::base::strict_json;
    // The message is parsed once; its arguments reach the command as the parsed value.
    const auto message = strict_json::parse(message_json);
    // A message that fails to parse or is not an object leaves `members` null. `member` is called
    // only after that check, and the missing "cmd" becomes a rejection.
    const auto* members = message ? message->get_if<strict_json::Value::Object>() : nullptr;
    const auto member = [members](std::string_view key) -> const strict_json::Value* {
        // Linear scan; a key that appears twice resolves to its first occurrence.
        for (const auto& each : *members) {
            if (each.key == key) {
                return &each.value;
            }
        }
        return nullptr;
    };
    const auto* cmd = members ? member("cmd") : nullptr;
    const auto* name_text = cmd ? cmd->get_if<std::string>() : nullptr;
    if (name_text == nullptr) {
        reply.reject("the message names no command");
        return;
    }
    const std::string& name = *name_text;
    // The name is read before the origin is checked, so the refusal can name the command.
    if (!from_app_page) {
        reply.reject(fmt::format("Command {} not allowed by ACL", name));
        return;
    }
    // Before `register_app`, every command is answered as not found.
    if (!app_ || !commands_.contains(name)) {
        reply.reject(fmt::format("Command {} not found", name));
        return;
    }
    const auto* args = member("args");
    // Moved into a shared pointer so the completion callback can hold the reply by a copyable
    // handle and settle it whenever the command answers.
    auto shared_reply = std::make_shared<PageReply>(std::move(reply));
    // A missing "args" becomes an empty object, so each command receives an object.
    commands_.dispatch(*app_, name, args ? *args : strict_json::Value(strict_json::Value::Object{}),
                       [shared_reply](commands::CommandAnswer answer) {
                           if (answer) {
                               shared_reply->resolve_json(std::move(*answer));
                           } else {
                               shared_reply->reject(std::move(answer.error()));
                           }
                       });
}

void DesktopApp::on_playback_request(SchemeRequest request, SchemeResponder respond) {
    std::optional<std::filesystem::path> folder;
    if (app_) {
        // The folder is read here on the UI thread; without a registered state `serve_playback`
        // gets no folder.
        folder = app_->state().playback_dir();
    }
    // File work never runs on the UI thread.
    auto job = std::make_shared<SchemeResponder>(std::move(respond));
    (void)executor_.spawn_blocking([request = std::move(request), folder = std::move(folder), job] {
        (*job)(playback::serve_playback(request, folder));
    });
}

void DesktopApp::open_external(std::string uri) {
    if (auto opened = urls_->open(uri); !opened) {
        recorder_core::base::logging::get(state::log_targets::app)
            ->warn("could not open {}: {}", uri, opened.error().display());
    }
}

}  // namespace quillmoor_lib::shell
