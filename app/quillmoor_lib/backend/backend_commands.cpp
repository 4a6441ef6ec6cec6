// The commands of the CRM: the login, the transcript upload, and the "Backend" card of the settings page
// (status, server addresses, the key page in the browser, logout).
#include "quillmoor_lib/backend/backend_commands.hpp"

#include <fmt/format.h>

#include <variant>

#include "quillmoor_lib/backend/backend_key.hpp"
#include "quillmoor_lib/backend/backend_log.hpp"
#include "quillmoor_lib/backend/backend_payloads.hpp"
#include "quillmoor_lib/backend/login_flow.hpp"
#include "quillmoor_lib/backend/upload.hpp"
#include "quillmoor_lib/commands/blocking_pool.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "recorder_core/base/try.hpp"

namespace quillmoor_lib::backend {
namespace {

using recorder_core::backend::BackendClient;
using recorder_core::backend::BackendError;

// The JSON answer of a command that succeeded with nothing to return.
constexpr std::string_view null_json = "null";

// Turns a void outcome into a command answer: the error text on failure, the JSON null on success.
commands::CommandAnswer null_or_text(const std::expected<void, std::string>& done) {
    if (!done) {
        return std::unexpected(done.error());
    }
    return std::string(null_json);
}

// Whether a key is stored and still accepted, and whose it is. Only a confirmed key updates the account
// fields and only a refused one is removed; an unreachable server leaves everything as it was.
commands::CommandAnswer backend_status(const state::AppHandle& app) {
    const BackendClient client = backend_client(app);
    // Reading the key runs on the blocking pool because it touches the credential store, and it
    // may discard a key stored for another server. The outer expected carries a pool failure; the
    // inner optional says whether a key exists.
    auto stored = commands::on_blocking_pool(app, [&] { return current_backend_key(app.state()); });
    if (!stored) {
        return std::unexpected(stored.error());
    }
    // With no key the server is never asked, so the answer reports the server as reachable.
    if (!*stored) {
        return json_text(BackendStatus{false, std::nullopt, std::nullopt, true});
    }
    const std::string& key = (*stored)->key;
    // A failure to run on the pool is folded into an Unreachable error, so the branches below only
    // look at the server's info or its BackendError.
    auto asked = commands::on_blocking_pool(app, [&] { return client.key_info(key); });
    auto info =
        asked ? std::move(*asked) : std::unexpected(BackendError{BackendError::Unreachable{asked.error()}});
    if (info) {
        // The account is refreshed only if this key is still the stored one. A login or logout
        // that finished in between leaves the settings untouched, and the command still answers
        // with the info it received.
        auto updated =
            commands::on_blocking_pool(app, [&] { return update_backend_account(app.state(), key, *info); });
        if (!updated || !*updated) {
            // The outer error is the pool's text and the inner one is the settings write's; either
            // becomes the command's error.
            return std::unexpected(!updated ? updated.error() : updated->error().text);
        }
        // The answer comes from the server's fresh info rather than the settings, with the expiry
        // turned into local time.
        return json_text(
            BackendStatus{true, info->username, recorder_core::date_time::to_local(info->expires_at), true});
    }
    // Only an explicit refusal removes the key, and only while it is still the stored one, so a
    // key from a newer login survives.
    if (std::holds_alternative<BackendError::KeyInvalid>(info.error().detail)) {
        log()->info("backend: the stored key was refused, discarding it");
        auto discarded =
            commands::on_blocking_pool(app, [&] { return discard_backend_key_if(app.state(), key); });
        if (!discarded || !*discarded) {
            return std::unexpected(!discarded ? discarded.error() : discarded->error().text);
        }
        return json_text(BackendStatus{false, std::nullopt, std::nullopt, true});
    }
    // Any other failure, such as an unreachable server, falls back to the account last saved in
    // the settings: the user is still reported as logged in, but as not reachable.
    log()->info("backend: could not check the stored key: {}", info.error().display());
    auto settings = app.state().settings().snapshot();
    return json_text(BackendStatus{true, settings.backend_username, settings.backend_key_expires_at, false});
}

// Removes the key and its account fields under the backend-key lock. The backend-changed event
// goes out only after a successful removal.
commands::CommandAnswer backend_logout_command(const state::AppHandle& app) {
    auto removed = commands::on_blocking_pool(app, [&] { return backend_logout(app.state()); });
    if (!removed || !*removed) {
        return std::unexpected(!removed ? removed.error() : removed->error().text);
    }
    emit_backend_changed(app);
    return std::string(null_json);
}

}  // namespace

// Registers the page's backend commands. Those marked asynchronous may wait on the login window,
// the server or the credential store; backend_server and open_backend_keys_page only derive
// addresses from the configured server, or hand one to the shell.
void add_backend_commands(commands::CommandTable& table) {
    table.add(
        "backend_login",
        {commands::Execution::asynchronous,
         [](const state::AppHandle& app, const commands::CommandArgs&) -> commands::CommandAnswer {
             // The key itself never reaches the page.
             auto login = run_backend_login(app);
             // Only success or failure reaches the page: a successful login's key is dropped here,
             // so the answer is null.
             return null_or_text(login ? std::expected<void, std::string>{} : std::unexpected(login.error()));
         }});
    table.add("upload_transcript",
              {commands::Execution::asynchronous,
               [](const state::AppHandle& app, const commands::CommandArgs& args) -> commands::CommandAnswer {
                   const auto id = QM_TRY(args.signed_integer("id"));
                   // The key source lets the upload open the login window and discard a key the
                   // server refuses.
                   LoginKeySource keys(app);
                   return null_or_text(upload_transcript(app, id, keys));
               }});
    table.add("backend_status",
              {commands::Execution::asynchronous,
               [](const state::AppHandle& app, const commands::CommandArgs&) -> commands::CommandAnswer {
                   return backend_status(app);
               }});
    table.add("backend_server",
              {commands::Execution::inline_call,
               [](const state::AppHandle& app, const commands::CommandArgs&) -> commands::CommandAnswer {
                   // Both addresses derive from the configured server: the base URL from the
                   // state, and the keys page from a client built on that base.
                   return json_text(
                       BackendServer{app.state().backend_base_url(), backend_client(app).api_keys_url()});
               }});
    table.add("open_backend_keys_page",
              {commands::Execution::inline_call,
               [](const state::AppHandle& app, const commands::CommandArgs&) -> commands::CommandAnswer {
                   // If the browser cannot be opened, the shell's error text is wrapped into a
                   // German message for the page.
                   if (auto opened = app.urls().open(backend_client(app).api_keys_url()); !opened) {
                       return std::unexpected(
                           fmt::format("Browser konnte nicht geöffnet werden: {}", opened.error().display()));
                   }
                   return std::string(null_json);
               }});
    table.add("backend_logout",
              {commands::Execution::asynchronous,
               [](const state::AppHandle& app, const commands::CommandArgs&) -> commands::CommandAnswer {
                   return backend_logout_command(app);
               }});
}

}  // namespace quillmoor_lib::backend
