#pragma once
// The webview windows and the two URI schemes of the program, owned by the UI thread.
//
// Every app window ("main", "recorder", "prompt") shows the page of the "app" scheme, which serves the page's
// files with a content security policy, and has its own user-content manager with the script message handler
// "quillmoor" (with reply), so that each command call is known to come from that window. The windows refuse
// to leave the app page (a link the user follows opens in the browser instead), refuse new windows, dropped
// files and permission requests, and closing one hides it. The later windows are related views of the first,
// so all three share one web process and one ephemeral web context, which keeps the page's caches and storage
// in memory: the web engine writes nothing to disk. A page that does not load, also because its web process
// ended while it started, is loaded again (page_load_watch.hpp, process/web_process_start.hpp).
//
// Threading: construct, call and destroy on the UI thread only. Other threads post (ui_thread.hpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quillmoor_lib/playback/playback_serving.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_reply.hpp"
#include "shell/window_table.hpp"

namespace quillmoor_lib::shell {

// One request of the "playback" scheme as the handler needs it, and its answer.
using SchemeRequest = playback::ServedRequest;
using SchemeResponse = playback::ServedResponse;

// Finishes a scheme request; callable once, from any thread (the answer is posted to the UI thread).
using SchemeResponder = std::move_only_function<void(SchemeResponse)>;

// What the windows hand on. Every function is called on the UI thread and must return promptly.
class WebWindowsDelegate {
  public:
    virtual ~WebWindowsDelegate() = default;
    // A command call posted by the page in app window `label`: the message as JSON text (empty when it has no
    // JSON form) and whether the window shows the app page at that moment.
    virtual void on_page_message(std::string_view label, bool from_app_page, std::string_view message_json,
                                 PageReply reply) = 0;
    virtual void on_playback_request(SchemeRequest request, SchemeResponder respond) = 0;
    // A link the user followed out of the app page.
    virtual void open_external(std::string uri) = 0;
};

// A window over an outside page (the CRM login): it may navigate freely in its own web process, gets neither
// commands nor events, and really closes.
struct ExternalPage {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    std::function<void(std::string uri)> loaded;  // a page finished loading (UI thread)
    std::function<void()> destroyed;              // the window is gone (UI thread)
};

class WebWindows {
  public:
    // Registers the schemes (once per process) and answers them from `assets` and `delegate`. An app window's
    // page that is not loading `page_load_patience` after it was asked for is asked for again
    // (page_load_watch.hpp).
    WebWindows(PageAssets assets, WebWindowsDelegate& delegate,
               std::chrono::milliseconds page_load_patience = std::chrono::seconds(20));
    ~WebWindows();
    WebWindows(const WebWindows&) = delete;
    WebWindows& operator=(const WebWindows&) = delete;

    // Creates every app window, hidden, loading its page. Windows made before a failure stay.
    std::expected<void, std::string> create_app_windows();
    std::expected<void, std::string> create_window(const WindowLayout& layout);

    std::expected<void, std::string> open_external(ExternalPage page);

    bool has_window(std::string_view label) const;
    // Thread-safe: whether a window of `label` exists (as of the last change on the UI thread).
    bool has_label(std::string_view label) const;
    // Thread-safe: whether an app window is shown (as of the last change on the UI thread).
    bool any_app_window_shown() const;
    // Thread-safe: stopped while an app window is shown, else stopped when one is shown next.
    std::stop_token app_window_shown() const;
    // Each does nothing for a label without a window.
    void show(std::string_view label);
    void hide(std::string_view label);
    void unminimise(std::string_view label);
    void focus(std::string_view label);
    void destroy(std::string_view label);
    // De-iconifies, shows and presents the window with the X server's current time, so the window manager
    // gives it the focus even when no user event led here (a second start, the tray).
    void show_and_focus(std::string_view label);
    bool is_visible(std::string_view label) const;

    // Which app windows an event goes to: every one, the shown ones, or the one of a label (any other label
    // is ignored).
    struct EveryWindow {};
    struct ShownWindows {};
    using EventReceivers = std::variant<EveryWindow, ShownWindows, std::string>;

    // Delivers an event to the pages of `receivers`: the event's name and `payload` (one JSON value as
    // compact text, written by the program's JSON writers) go as data to the function the page defined
    // once, which receives the value as it is. The script that calls it is the same text for every event,
    // so the web process compiles it once instead of a new script for each event.
    void emit(std::string_view event, std::string_view payload, const EventReceivers& receivers);

    GtkWindow* gtk_window(std::string_view label) const;
    WebKitWebView* web_view(std::string_view label) const;
    // The label of an app window's view, or empty.
    std::string label_of(WebKitWebView* view) const;

    // Exposed for the schemes' C callbacks.
    void serve_app_request(WebKitURISchemeRequest* request);
    void serve_playback_request(WebKitURISchemeRequest* request);
    WebWindowsDelegate& delegate() { return delegate_; }

    struct Window;  // one window and its view; defined in the .cpp
    // Drops a window that is going away from the tables (its destroyed hook runs).
    void forget(std::string_view label);
    // Notes that GTK showed or hid the app window `label`.
    void mark_shown(std::string_view label, bool shown);

  private:
    PageAssets assets_;
    WebWindowsDelegate& delegate_;
    std::chrono::milliseconds page_load_patience_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    mutable std::mutex labels_mutex_;
    std::set<std::string, std::less<>> labels_;
    std::set<std::string, std::less<>> shown_app_windows_;
    std::stop_source next_shown_;  // stopped when an app window is shown next
    std::stop_source shown_now_;   // stopped from the start
};

// The content security policy of the app page: its own scripts and styles only, audio from the playback
// scheme and blob URLs, no frames, no plugins, no form posts.
std::string_view app_page_content_security_policy();

}  // namespace quillmoor_lib::shell
