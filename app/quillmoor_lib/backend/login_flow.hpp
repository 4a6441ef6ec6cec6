#pragma once
// The CRM login: the server hands out upload keys only to a user logged in on its web pages, so the flow
// opens the server's login page in the window "backend-login", waits until a page past the login has
// loaded, creates a key with that window's cookies, asks whose it is, stores it, and hands it to everybody
// waiting (login_waiters.hpp). It also forgets a key that the server refused.
//
// The key and the cookies are secrets: they are passed on, never logged, shown or sent to a page.
//
// Threading: `run_backend_login`, `finish_backend_login` and `on_key_refused` block (they wait for the login,
// the server and the blocking pool): run them as tasks, holding no lock. The window hooks run on the UI
// thread and only start a task or answer the waiters. Blocking work (the cookie query, the credential store,
// the settings file, the network) runs on the blocking pool.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "quillmoor_lib/state/app_handle.hpp"
#include "quillmoor_lib/state/login_waiters.hpp"
#include "recorder_core/backend/backend_client.hpp"

namespace quillmoor_lib::backend {

// How the transcript upload obtains a key and gives up a refused one.
class KeySource {
  public:
    virtual ~KeySource() = default;
    // Waits for the interactive login: the new key or the German error text.
    virtual state::LoginResult login() = 0;
    // The server refused `key`: forget it unless another key has been stored since. Returns when done.
    virtual void key_refused(std::string_view key) = 0;
};

// The application's key source: the login window of this flow.
class LoginKeySource final : public KeySource {
  public:
    explicit LoginKeySource(state::AppHandle app) : app_(std::move(app)) {}
    state::LoginResult login() override;
    void key_refused(std::string_view key) override;

  private:
    state::AppHandle app_;
};

// A CRM client for the configured server over the shared HTTP client.
recorder_core::backend::BackendClient backend_client(const state::AppHandle& app);

// Waits for a login, opening the window (or bringing it to the front) as needed.
state::LoginResult run_backend_login(const state::AppHandle& app);

// Opens the login window `window` on the server's login page; the window system's error otherwise.
std::expected<void, std::string> open_login_window(const state::AppHandle& app, state::WindowId window);

// The login window's hooks (UI thread).
void on_login_page_load(const state::AppHandle& app, state::WindowId window, std::string_view page_url);
void on_login_window_destroyed(const state::AppHandle& app, state::WindowId window);

// One attempt to finish the login with the cookies of the window; a no-op while nobody waits or another
// attempt runs. A stop request ends it at its next wait.
void finish_backend_login(const state::AppHandle& app, const recorder_core::backend::BackendClient& client,
                          std::stop_token stop = {});

// Forgets `key` if it is still the stored key, and tells the page.
void on_key_refused(const state::AppHandle& app, std::string_view key);

// "backend-changed" to "main".
void emit_backend_changed(const state::AppHandle& app);

// The computer's name for the label of a new key: "COMPUTERNAME", else /etc/hostname, else "HOSTNAME"; the
// first source that can be read decides, trimmed; empty gives none.
std::optional<std::string> host_name();

}  // namespace quillmoor_lib::backend
