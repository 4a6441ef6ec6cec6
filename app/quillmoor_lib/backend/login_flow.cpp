/*
 * Drives the interactive CRM login. A caller registers as a login waiter, then opens the login
 * window, focuses it or simply waits, as the registration decides. Once the window's page-load
 * hook sees a page past the login, it spawns a finishing task. That task reads the window's
 * cookies, creates a key, asks for its username, stores it, resolves every waiter with the key or
 * an error, and closes the window. When a window is destroyed, the waiters may name a next window
 * to open. Blocking calls go to the blocking pool; LoginKeySource offers login and key refusal to
 * uploads.
 */
#include "quillmoor_lib/backend/login_flow.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <variant>

#include "quillmoor_lib/backend/backend_key.hpp"
#include "quillmoor_lib/backend/backend_log.hpp"
#include "quillmoor_lib/backend/backend_payloads.hpp"
#include "quillmoor_lib/commands/blocking_pool.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/login_waiters.hpp"
#include "recorder_core/backend/backend_login.hpp"
#include "recorder_core/base/overloaded.hpp"
#include "recorder_core/http/address.hpp"
#include "recorder_core/http/http_client.hpp"
#include "recorder_core/runtime/executor.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace quillmoor_lib::backend {
using recorder_core::backend::BackendClient;
using recorder_core::backend::cookie_header;
using recorder_core::backend::Created;
using recorder_core::backend::key_label;
using recorder_core::backend::LoginAttempt;

namespace {

// A window that cannot be opened is reported to the waiters through open_failed, which ends their
// wait with the error text.
void open_or_fail(const state::AppHandle& app, state::WindowId window) {
    if (auto opened = open_login_window(app, window); !opened) {
        log()->error("backend: could not open the login window: {}", opened.error());
        app.state().login_waiters().open_failed(
            window, fmt::format("Anmeldefenster konnte nicht geöffnet werden: {}", opened.error()));
    }
}

// Destroys the window the ended login showed. If the shell cannot, the window is taken as gone, so that the
// next login does not wait for a destruction that never comes.
void close_login_window(const state::AppHandle& app, std::optional<state::WindowId> window) {
    // If the shell cannot destroy the window, the destroyed hook is called by hand; it may open
    // the window the next waiters need.
    if (window && !app.windows().destroy(state::windows::backend_login)) {
        on_login_window_destroyed(app, *window);
    }
}

// Key creation with the window's cookies: the outcome of one attempt.
LoginAttempt create_key(const state::AppHandle& app, const BackendClient& client, std::stop_token stop) {
    const std::string keys_url = client.api_keys_url();
    // An unusable keys address yields NotLoggedIn, so no request is sent and the window stays
    // open.
    if (!recorder_core::http::parse_address(keys_url)) {
        return {LoginAttempt::NotLoggedIn{}};
    }
    auto cookies = commands::on_blocking_pool(
        app, [&] { return app.windows().cookies(state::windows::backend_login, keys_url); });
    // The outer expected is the pool's and the inner one the shell's. A vanished window is not an
    // error here: its destroyed hook tells the waiters.
    if (cookies && !*cookies && cookies->error().kind == state::ShellError::Kind::no_window) {
        return {LoginAttempt::NotLoggedIn{}};  // closed meanwhile: the waiters learn it from its end
    }
    if (!cookies || !*cookies) {
        // Either the pool's failure text or the shell's error is wrapped into a German message.
        const std::string error = !cookies ? cookies.error() : cookies->error().display();
        return {LoginAttempt::Failed{fmt::format("Anmeldedaten nicht lesbar: {}", error)}};
    }
    // No cookies yet means the user has not logged in, so there is nothing to create a key with.
    if ((*cookies)->empty()) {
        return {LoginAttempt::NotLoggedIn{}};
    }
    auto created = commands::on_blocking_pool(
        app, [&] { return client.create_key(cookie_header(**cookies), key_label(host_name()), stop); });
    if (!created) {
        return {LoginAttempt::Failed{created.error()}};
    }
    return LoginAttempt::from_result(*created);
}

// A key was created: learn whose it is, store it, and hand it to everybody waiting.
void finish_with_key(const state::AppHandle& app, const BackendClient& client, const Created& created,
                     std::stop_token stop) {
    std::optional<std::string> username;
    // Not knowing the username is not fatal: the key is still stored, just without an account
    // name.
    auto info = commands::on_blocking_pool(app, [&] { return client.key_info(created.key, stop); });
    if (info && *info) {
        username = (*info)->username;
    } else {
        log()->warn("backend: could not ask whose the new key is: {}",
                    !info ? info.error() : info->error().display());
    }
    auto stored = commands::on_blocking_pool(
        app, [&] { return store_backend_key(app.state(), created, client.base_url(), username); });
    // The result starts as the key and turns into an error if storing failed. The waiters then get
    // that error even though the server has created a key.
    state::LoginResult result = created.key;
    if (!stored) {
        result = std::unexpected(stored.error());
    } else if (!*stored) {
        result = std::unexpected(stored->error().text);
    } else {
        log()->info("backend: logged in, key stored");
    }
    // The waiters are answered before the page hears of the change, and only then is the window
    // closed. resolve_and_close returns the window to close, if there is one.
    auto window = app.state().login_waiters().resolve_and_close(result);
    emit_backend_changed(app);
    close_login_window(app, window);
}

// White space alone gives no name; for example, "  box\n" gives "box".
std::optional<std::string> trimmed_name(std::string_view text) {
    auto trimmed = recorder_core::unicode_text::trim_white_space(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

}  // namespace

state::LoginResult LoginKeySource::login() {
    return run_backend_login(app_);
}

void LoginKeySource::key_refused(std::string_view key) {
    on_key_refused(app_, key);
}

BackendClient backend_client(const state::AppHandle& app) {
    return BackendClient(app.state().backend_base_url(), app.state().http_client());
}

state::LoginResult run_backend_login(const state::AppHandle& app) {
    // The registration says what to do with the window and carries the future this caller waits
    // on.
    state::Registration registration = state::register_login_waiter(app.state().login_waiters());
    switch (registration.step) {
        // The window already exists, so it is only brought to the front.
        case state::WindowStep::focus:
            // Failures are of no consequence: the window is there or on its way.
            (void)app.windows().unminimise(state::windows::backend_login);
            (void)app.windows().focus(state::windows::backend_login);
            break;
        case state::WindowStep::open:
            open_or_fail(app, registration.window);
            break;
        // Nothing to do with the window: whoever handles it will answer this waiter too.
        case state::WindowStep::wait:
            break;
    }
    try {
        // Blocks until the waiters are answered. A future that is abandoned without a value throws
        // future_error, and that is reported as a cancelled login.
        return registration.result.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string(state::login_cancelled));
    }
}

std::expected<void, std::string> open_login_window(const state::AppHandle& app, state::WindowId window) {
    const BackendClient client = backend_client(app);
    const std::string url = client.login_page_url();
    // An unusable login address fails before any window is created.
    if (!recorder_core::http::parse_address(url)) {
        return std::unexpected(fmt::format("ungültige Adresse {}", url));
    }
    // The hooks capture the handle and the window id by value, because they fire on the UI thread
    // long after this function has returned.
    state::ExternalWindowHooks hooks{
        [app, window](std::string page_url) { on_login_page_load(app, window, page_url); },
        [app, window] { on_login_window_destroyed(app, window); },
    };
    auto opened = app.windows().open_external(
        {std::string(state::windows::backend_login), url, "Anmeldung Tarnwick Admin", 1000, 760},
        std::move(hooks));
    if (!opened) {
        return std::unexpected(opened.error().display());
    }
    return {};
}

void on_login_page_load(const state::AppHandle& app, state::WindowId window, std::string_view page_url) {
    // Loads in a window the waiters no longer count as current are ignored.
    if (!app.state().login_waiters().is_current(window)) {
        return;
    }
    BackendClient client = backend_client(app);
    // Loads of the login pages themselves are ignored; only a page past the login can have the
    // cookies needed to create a key.
    if (!client.is_past_login(page_url)) {
        return;
    }
    // Finishing blocks on the network and the pool, so the UI thread only spawns the task and
    // passes it the client.
    app.executor().spawn(
        [app, client = std::move(client)](std::stop_token stop) { finish_backend_login(app, client, stop); });
}

void on_login_window_destroyed(const state::AppHandle& app, state::WindowId window) {
    // window_gone answers the waiters of the lost window; it returns another window only if
    // waiters still need one.
    if (auto next = app.state().login_waiters().window_gone(window)) {
        open_or_fail(app, *next);
    }
}

void finish_backend_login(const state::AppHandle& app, const BackendClient& client, std::stop_token stop) {
    state::LoginWaiters& waiters = app.state().login_waiters();
    // start_finishing admits only one completion at a time. EndFinishing releases it on every
    // return path, including exceptions.
    if (!waiters.start_finishing()) {
        return;  // another completion is at it
    }
    struct EndFinishing {
        state::LoginWaiters& waiters;
        ~EndFinishing() { waiters.end_finishing(); }
    } end_finishing{waiters};
    // Asked only now: a completion that saw waiters before another one answered them would create a
    // second key for nobody.
    if (!waiters.has_waiters()) {
        return;
    }

    LoginAttempt attempt = create_key(app, client, stop);
    // When a stop is requested, nobody is answered, and a key created just before is neither
    // stored nor handed out.
    if (stop.stop_requested()) {
        return;
    }
    std::visit(recorder_core::base::Overloaded{
                   [](const LoginAttempt::NotLoggedIn&) {
                       // The window stays; the next page past the login tries again.
                   },
                   [&](const LoginAttempt::CannotCreateKey& refused) {
                       log()->warn("backend: the login cannot create a key: {}", refused.text);
                       close_login_window(app, waiters.resolve_and_close(std::unexpected(refused.text)));
                   },
                   [&](const LoginAttempt::Failed& failed) {
                       log()->warn("backend: creating the key failed: {}", failed.text);
                       // Failed leaves the waiters waiting: the page is asked to reload the login
                       // window, and the next page load past the login tries again.
                       state::send_event(
                           app, state::events::backend_login_error,
                           json_text(MessagePayload{fmt::format(
                               "{} – bitte die Seite im Anmeldefenster neu laden", failed.text)}));
                   },
                   [&](const Created& created) { finish_with_key(app, client, created, stop); },
               },
               attempt.outcome);
}

void on_key_refused(const state::AppHandle& app, std::string_view key) {
    auto discarded =
        commands::on_blocking_pool(app, [&] { return discard_backend_key_if(app.state(), key); });
    // Errors are only logged: key_refused returns nothing, so the upload goes on to its new login
    // either way.
    if (!discarded || !*discarded) {
        log()->error("backend: {}", !discarded ? discarded.error() : discarded->error().text);
    } else if (**discarded) {
        log()->info("backend: the key was refused, discarded it");
        emit_backend_changed(app);
    } else {
        log()->info("backend: the refused key was already replaced");
    }
}

void emit_backend_changed(const state::AppHandle& app) {
    state::send_event(app, state::events::backend_changed, "null");
}

std::optional<std::string> host_name() {
    // The first readable source decides: an empty /etc/hostname gives no name and does not fall
    // back to HOSTNAME.
    if (const char* name = std::getenv("COMPUTERNAME")) {
        return trimmed_name(name);
    }
    if (std::ifstream file("/etc/hostname"); file) {
        return trimmed_name(std::string(std::istreambuf_iterator<char>(file), {}));
    }
    if (const char* name = std::getenv("HOSTNAME")) {
        return trimmed_name(name);
    }
    return std::nullopt;
}

}  // namespace quillmoor_lib::backend
