/*
 * Gives the program's web views their windows and answers the "app" and "playback" URI schemes for
 * them. WebWindows keeps each window in a map by label, and the GTK and WebKit signals reach that
 * window's Window record through the raw pointer given as signal data. The schemes are registered
 * once per process and find the live WebWindows through current_windows. App pages are answered at
 * once from the page assets. Playback requests go to the delegate, and its answer can come from
 * any thread because PendingRequest posts it to the UI thread. A mutex-guarded copy of the labels
 * and of the shown app windows lets other threads ask about windows.
 */
#include "shell/web_windows.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <malloc.h>

#include <cmath>

#include "shell/login_window.hpp"
#include "shell/process/web_process_start.hpp"
#include "shell/ui_thread.hpp"
#include "shell/web_view_settings.hpp"
#include "shell/windows/page_load_watch.hpp"

namespace quillmoor_lib::shell {
namespace {

// Sent as a header with every 200 answer of the app scheme and also returned by
// app_page_content_security_policy, so both always carry the same text.
constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' blob: playback:; connect-src 'self' playback:; font-src 'self'; frame-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// The one set of windows the schemes answer for; the schemes are registered once per process.
WebWindows* current_windows = nullptr;

// A URI counts only when the origin is followed directly by '/'. The bare origin fails, and so
// does an origin with any other character right after the prefix, such as one extra character
// before the slash.
bool is_app_page(std::string_view uri) {
    return uri.starts_with(app_origin) && uri.size() > app_origin.size() && uri[app_origin.size()] == '/';
}

// A case-sensitive prefix check: only http, https and mailto links are handed to the delegate;
// every other scheme is simply refused.
bool opens_in_browser(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

// Any status not listed, 500 included, falls to the default, so PendingRequest's 500 still gets
// its right phrase.
std::string_view status_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 416:
            return "Range Not Satisfiable";
        case 503:
            return "Service Unavailable";
        default:
            return "Internal Server Error";
    }
}

// Finishes the request on the UI thread and lets go of it.
void finish(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    // Must run on the UI thread. The scheme callbacks call it directly, and PendingRequest posts
    // it. g_bytes_new copies the body, and the stream keeps the bytes alive, so dropping our
    // references here is fine.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    g_object_unref(stream);
    // Copied into a std::string only to get a NUL-terminated C string from the string_view.
    const std::string phrase(status_phrase(response.status));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), phrase.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        // Content-Type goes through the dedicated setter as well as into the header list, so the
        // engine sees the MIME type either way.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(answer, value.c_str());
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
}

// Owns one pending request until it is answered; an owner dropped unanswered answers 500, so the web view
// never waits for ever.
class PendingRequest {
  public:
    // Takes its own reference, because the scheme callback returns long before the delegate
    // answers.
    explicit PendingRequest(WebKitURISchemeRequest* request)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    // The moved-from owner holds null, so its destructor sends nothing and each request is
    // answered once.
    PendingRequest(PendingRequest&& other) noexcept : request_(std::exchange(other.request_, nullptr)) {}
    PendingRequest(const PendingRequest&) = delete;
    ~PendingRequest() {
        if (request_ != nullptr) {
            answer(SchemeResponse{500, {{"Cache-Control", "no-store"}}, {}});
        }
    }
    // Clears request_ first so the destructor will not answer again. The posted work owns the
    // response by value and drops the reference taken in the constructor once the request is
    // finished.
    void answer(SchemeResponse response) {
        WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
        post_to_ui([request, response = std::move(response)] {
            finish(request, response);
            g_object_unref(request);
        });
    }

  private:
    WebKitURISchemeRequest* request_;
};

// Called by WebKit on the UI thread. Without a live WebWindows the request is answered at once
// with 503, so it never hangs.
void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (current_windows != nullptr) {
        current_windows->serve_app_request(request);
    } else {
        finish(request, SchemeResponse{503, {}, {}});
    }
}

// Same fallback as the app scheme, with no-store so the engine does not keep the 503.
void on_playback_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (current_windows != nullptr) {
        current_windows->serve_playback_request(request);
    } else {
        finish(request, SchemeResponse{503, {{"Cache-Control", "no-store"}}, {}});
    }
}

// The web context of the app windows, made once per process with the program's schemes. It is ephemeral: the
// engine keeps the page's caches and storage in memory and writes nothing to disk. The page keeps nothing
// between runs (its settings and calls are the host's), and a context with folders of the engine's own made
// them beside the data folder, named after the program, and made them again while the user moved the folders
// around. The login window has an ephemeral context of its own (login_window.hpp).
WebKitWebContext* app_web_context() {
    // Built once, on the first call, which the WebWindows constructor makes. Both schemes are
    // marked secure and CORS-enabled before any view loads, which lets the app page load playback
    // resources. The callbacks get null user data and read current_windows instead.
    static WebKitWebContext* const context = [] {
        guard_web_process_starts();
        WebKitWebContext* made = webkit_web_context_new_ephemeral();
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(made);
        for (const char* scheme : {"app", "playback"}) {
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        }
        webkit_web_context_register_uri_scheme(made, "app", on_app_scheme, nullptr, nullptr);
        webkit_web_context_register_uri_scheme(made, "playback", on_playback_scheme, nullptr, nullptr);
        return made;
    }();
    return context;
}

}  // namespace

// One record per window. The map holds it through a unique_ptr, so its address stays fixed for the
// signal handlers that receive it as data until forget disconnects them. owner leads the C
// callbacks back to the WebWindows.
struct WebWindows::Window {
    WebWindows* owner;
    std::string label;
    bool app_window;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<PageLoadWatch> page;          // app windows only
    std::function<void(std::string uri)> loaded;  // external windows only
    std::function<void()> destroyed;
};

namespace {

// Connected only for windows made by create_window. Returning TRUE stops GTK's default destroy.
gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    return TRUE;  // the window only hides; the program runs on
}

// Fires for every load stage, but only a finished load reaches the hook. A null URI is passed on
// as an empty string.
void on_external_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<WebWindows::Window*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_FINISHED && window->loaded) {
        window->loaded(uri != nullptr ? uri : "");
    }
}

// An outside page may go where it likes within its window, but never opens another one.
gboolean on_external_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves navigations and responses to the engine's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Responses are allowed as they come. Only a plain navigation to an app page is used, so
// new-window actions are refused even toward the app page. Everything else is ignored, and only a
// user gesture toward http, https or mailto reaches the delegate. For example, a click on an https
// link opens the browser, while a script redirect to the same link is just dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* window = static_cast<WebWindows::Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = uri_text != nullptr ? uri_text : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) && opens_in_browser(uri)) {
        window->owner->delegate().open_external(uri);
    }
    return TRUE;
}

// Every permission request (camera, location and the like) is denied, with no prompt shown.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// The URI is read when the message arrives, so from_app_page describes the page shown at that
// moment. A value with no JSON form arrives as empty text. The reply and the JS context get their
// own references so they outlive this handler, because the delegate may answer later from any
// thread.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* window = static_cast<WebWindows::Window*>(data);
    const char* uri = webkit_web_view_get_uri(window->view);
    char* json = jsc_value_to_json(value, 0);
    const std::string message = json != nullptr ? json : "";
    g_free(json);
    webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    PageReply page_reply([reply, context](bool ok, std::string payload) {
        post_to_ui([reply, context, ok, payload = std::move(payload)]() mutable {
            if (ok) {
                // The JSON text itself, which the page parses: it keeps the host's key order and crosses to
                // the web process far faster than an object value. Handed over as UTF-8 bytes, the engine
                // makes an ASCII text (the call list, mostly) a string of one byte a character at once,
                // without the UTF-16 copy that a C string takes.
                auto* text = new std::string(std::move(payload));
                // The GBytes takes ownership of the heap string and deletes it when the engine
                // drops its last reference, so the payload is never copied again.
                GBytes* bytes = g_bytes_new_with_free_func(
                    text->data(), text->size(),
                    [](gpointer owned) { delete static_cast<std::string*>(owned); }, text);
                JSCValue* answer = jsc_value_new_string_from_bytes(context, bytes);
                g_bytes_unref(bytes);
                webkit_script_message_reply_return_value(reply, answer);
                g_object_unref(answer);
            } else {
                webkit_script_message_reply_return_error_message(reply, payload.c_str());
            }
            // Releases the references taken in the handler, after either kind of answer.
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    });
    window->owner->delegate().on_page_message(window->label, uri != nullptr && is_app_page(uri), message,
                                              std::move(page_reply));
    return TRUE;
}

// EveryWindow takes every window, ShownWindows only visible ones, and a label only the window of
// that label.
bool receives(const WebWindows::Window& window, const WebWindows::EventReceivers& receivers) {
    if (std::holds_alternative<WebWindows::ShownWindows>(receivers)) {
        return gtk_widget_get_visible(window.window) != FALSE;
    }
    if (const auto* label = std::get_if<std::string>(&receivers)) {
        return *label == window.label;
    }
    return true;
}

// Keeps the thread-safe list of shown app windows as GTK shows and hides them, whoever asked.
void on_app_window_shown(GtkWidget*, gpointer data) {
    auto* window = static_cast<WebWindows::Window*>(data);
    window->owner->mark_shown(window->label, true);
}

void on_app_window_hidden(GtkWidget*, gpointer data) {
    auto* window = static_cast<WebWindows::Window*>(data);
    window->owner->mark_shown(window->label, false);
    // A window hides at the end of each call (the recorder, then the prompt). The C library's allocator keeps
    // the pages that a call's work freed in the arenas of the threads that did it, and gives back only what
    // lies at the top of an arena: the program held 1 to 3 MB more after some calls than after others, and
    // handed them back at once when asked to trim.
    malloc_trim(0);
}

// The factor by which the engine zooms the page: the desktop's font resolution over the usual 96 dots an inch
// (GDK_DPI_SCALE=2 makes it 192).
double text_scale(GtkWindow* window) {
    // gdk_screen_get_resolution gives -1 when no resolution is set, which yields 1.0. Example: 144
    // dpi gives 1.5, so a 400×300 layout opens at 600×450.
    const double resolution = gdk_screen_get_resolution(gtk_window_get_screen(window));
    return resolution > 0 ? resolution / 96.0 : 1.0;
}

}  // namespace

// shown_now_ is stopped at once, so any token taken from it is already stopped. The context, and
// with it the schemes, exists before the first window. The last WebWindows constructed is the one
// that answers the schemes.
WebWindows::WebWindows(PageAssets assets, WebWindowsDelegate& delegate,
                       std::chrono::milliseconds page_load_patience)
    : assets_(std::move(assets)), delegate_(delegate), page_load_patience_(page_load_patience) {
    shown_now_.request_stop();
    app_web_context();
    current_windows = this;
}

// Each pass removes the first entry. An app window is removed through forget, and an external one
// through its destroy handler, which GTK runs inside gtk_widget_destroy.
WebWindows::~WebWindows() {
    while (!windows_.empty()) {
        destroy(windows_.begin()->first);
    }
    // Clears the pointer only if no later WebWindows has taken it over.
    if (current_windows == this) {
        current_windows = nullptr;
    }
}

// Stops at the first failure and returns that error.
std::expected<void, std::string> WebWindows::create_app_windows() {
    for (const auto& layout : app_windows()) {
        if (auto made = create_window(layout); !made) {
            return made;
        }
    }
    return {};
}

// A label already in use is refused. app_window is true only for labels that find_app_window
// knows.
std::expected<void, std::string> WebWindows::create_window(const WindowLayout& layout) {
    if (has_window(layout.label)) {
        return std::unexpected(fmt::format("a window with the label {} already exists", layout.label));
    }
    auto window = std::make_unique<Window>();
    window->owner = this;
    window->label = std::string(layout.label);
    window->app_window = find_app_window(layout.label) != nullptr;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The map is ordered by label, so this is the view with the smallest label, not the first one
    // created. A related view shares its web process and context. The very first view gets the app
    // context directly.
    WebKitWebView* first = windows_.empty() ? nullptr : windows_.begin()->second->view;
    GObject* made =
        first != nullptr
            ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager",
                                    content, "settings", web_view_settings(), nullptr))
            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_web_context(),
                                    "user-content-manager", content, "settings", web_view_settings(),
                                    nullptr));
    // The view now holds the manager, and content is still used below while the view lives. If the
    // view was not made, this drops the last reference.
    g_object_unref(content);
    if (made == nullptr) {
        return std::unexpected(fmt::format("could not create the web view of window {}", layout.label));
    }
    window->view = WEBKIT_WEB_VIEW(made);
    if (window->app_window && !webkit_user_content_manager_register_script_message_handler_with_reply(
                                  content, "quillmoor", nullptr)) {
        gtk_widget_destroy(GTK_WIDGET(window->view));
        return std::unexpected(
            fmt::format("could not register the command handler of window {}", layout.label));
    }

    // Not shown here: an app window starts hidden and appears only through show.
    window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk = GTK_WINDOW(window->window);
    const std::string title(layout.title);
    gtk_window_set_title(gtk, title.c_str());
    const double scale = layout.grows_with_text ? text_scale(gtk) : 1.0;
    gtk_window_set_default_size(gtk, static_cast<int>(std::lround(layout.width * scale)),
                                static_cast<int>(std::lround(layout.height * scale)));
    gtk_window_set_resizable(gtk, layout.resizable ? TRUE : FALSE);
    gtk_window_set_keep_above(gtk, layout.always_on_top ? TRUE : FALSE);
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    gtk_widget_show(GTK_WIDGET(window->view));
    // Removes the view's drop target, so dropped files are refused.
    gtk_drag_dest_unset(GTK_WIDGET(window->view));

    Window* raw = window.get();
    g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete_event), raw);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(window->view, "permission-request", G_CALLBACK(on_permission_request), raw);
    if (window->app_window) {
        // These keep shown_app_windows_ in step with GTK, whoever shows or hides the window.
        g_signal_connect(window->window, "show", G_CALLBACK(on_app_window_shown), raw);
        g_signal_connect(window->window, "hide", G_CALLBACK(on_app_window_hidden), raw);
        // The signal detail matches the handler name registered above, so only this window's
        // messages arrive here.
        g_signal_connect(content, "script-message-with-reply-received::quillmoor",
                         G_CALLBACK(on_script_message), raw);
    }
    // Watches the load of origin + page and asks for it again if it is not loading within
    // page_load_patience_.
    window->page = std::make_unique<PageLoadWatch>(
        window->view, window->label, fmt::format("{}{}", app_origin, layout.page), page_load_patience_);
    {
        // The mirror of the labels for other threads. It changes only on the UI thread, right
        // before the map.
        std::lock_guard lock(labels_mutex_);
        labels_.insert(window->label);
    }
    windows_.emplace(window->label, std::move(window));
    return {};
}

// Same label rule as create_window. This window has no delete-event handler, so closing destroys
// it. It is shown at once, unlike app windows.
std::expected<void, std::string> WebWindows::open_external(ExternalPage page) {
    if (has_window(page.label)) {
        return std::unexpected(fmt::format("a window with the label {} already exists", page.label));
    }
    auto window = std::make_unique<Window>();
    window->owner = this;
    window->label = page.label;
    window->app_window = false;
    window->loaded = std::move(page.loaded);
    window->destroyed = std::move(page.destroyed);
    window->view = new_outside_page_view();
    window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk = GTK_WINDOW(window->window);
    gtk_window_set_title(gtk, page.title.c_str());
    gtk_window_set_default_size(gtk, page.width, page.height);
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    gtk_drag_dest_unset(GTK_WIDGET(window->view));
    Window* raw = window.get();
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_external_load_changed), raw);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_external_decide_policy), raw);
    g_signal_connect(window->view, "permission-request", G_CALLBACK(on_permission_request), raw);
    // Closing really closes this window: the destroy handler forgets it.
    g_signal_connect(window->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* gone = static_cast<WebWindows::Window*>(data);
                         gone->owner->forget(gone->label);
                     }),
                     raw);
    webkit_web_view_load_uri(window->view, page.url.c_str());
    gtk_widget_show_all(window->window);
    {
        std::lock_guard lock(labels_mutex_);
        labels_.insert(window->label);
    }
    windows_.emplace(window->label, std::move(window));
    return {};
}

bool WebWindows::has_label(std::string_view label) const {
    std::lock_guard lock(labels_mutex_);
    return labels_.contains(label);
}

bool WebWindows::any_app_window_shown() const {
    std::lock_guard lock(labels_mutex_);
    return !shown_app_windows_.empty();
}

// Chosen under the lock so it matches the set. With a window shown, the token is already stopped;
// otherwise it stops at the next show.
std::stop_token WebWindows::app_window_shown() const {
    std::lock_guard lock(labels_mutex_);
    return shown_app_windows_.empty() ? next_shown_.get_token() : shown_now_.get_token();
}

// A show swaps in a fresh next_shown_ and fires the old one, even when the label was already in
// the set. On a hide, fired stays a new source that nobody holds, so its request_stop reaches no
// one.
void WebWindows::mark_shown(std::string_view label, bool shown) {
    std::stop_source fired;
    {
        std::lock_guard lock(labels_mutex_);
        if (shown) {
            shown_app_windows_.emplace(label);
            fired = std::exchange(next_shown_, std::stop_source());
        } else if (auto found = shown_app_windows_.find(label); found != shown_app_windows_.end()) {
            shown_app_windows_.erase(found);
        }
    }
    fired.request_stop();  // outside the lock: whoever waits on it runs its callback here
}

// Unknown labels are ignored, which makes a second call harmless. The widgets are not destroyed
// here: destroy or GTK does that. The Window is freed at return, after its destroyed hook has run.
void WebWindows::forget(std::string_view label) {
    auto found = windows_.find(label);
    if (found == windows_.end()) {
        return;
    }
    auto window = std::move(found->second);
    windows_.erase(found);
    {
        std::lock_guard lock(labels_mutex_);
        labels_.erase(window->label);
        shown_app_windows_.erase(window->label);
    }
    // No callback may reach the freed window while the widgets wind down.
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->view),
                                         window.get());
    if (window->destroyed) {
        window->destroyed();
    }
}

bool WebWindows::has_window(std::string_view label) const {
    return windows_.contains(label);
}

GtkWindow* WebWindows::gtk_window(std::string_view label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : GTK_WINDOW(found->second->window);
}

WebKitWebView* WebWindows::web_view(std::string_view label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second->view;
}

// A linear search over the windows. A view that belongs to no window gives an empty label.
std::string WebWindows::label_of(WebKitWebView* view) const {
    for (const auto& [label, window] : windows_) {
        if (window->view == view) {
            return label;
        }
    }
    return {};
}

void WebWindows::show(std::string_view label) {
    if (GtkWindow* window = gtk_window(label)) {
        gtk_widget_show(GTK_WIDGET(window));
    }
}

void WebWindows::hide(std::string_view label) {
    if (GtkWindow* window = gtk_window(label)) {
        gtk_widget_hide(GTK_WIDGET(window));
    }
}

void WebWindows::unminimise(std::string_view label) {
    if (GtkWindow* window = gtk_window(label)) {
        gtk_window_deiconify(window);
    }
}

// Before the window is realized, gdk is null. Off X11 (e.g. Wayland), GDK_CURRENT_TIME is used
// instead of the server time.
void WebWindows::focus(std::string_view label) {
    GtkWindow* window = gtk_window(label);
    if (window == nullptr) {
        return;
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    const guint32 time =
        gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(window, time);
}

// The order matters: de-iconify, then show, then present, so the present acts on a mapped window.
void WebWindows::show_and_focus(std::string_view label) {
    unminimise(label);
    show(label);
    focus(label);
}

void WebWindows::destroy(std::string_view label) {
    auto found = windows_.find(label);
    if (found == windows_.end()) {
        return;
    }
    // Read before forget, because forget frees the Window that holds these fields.
    GtkWidget* widget = found->second->window;
    const bool external = !found->second->app_window;
    // An app window is forgotten first, so its handlers are cut before the destroy emits hide and
    // the rest.
    if (!external) {
        forget(label);
    }
    // An external window forgets itself in its destroy handler, so a close by the user does the same.
    gtk_widget_destroy(widget);
}

bool WebWindows::is_visible(std::string_view label) const {
    GtkWindow* window = gtk_window(label);
    return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
}

void WebWindows::emit(std::string_view event, std::string_view payload, const EventReceivers& receivers) {
    // The page's bridge defines the function when its script starts; an event before that finds none.
    static constexpr std::string_view call_the_page =
        "if (typeof window.__quillmoor_event === 'function') window.__quillmoor_event(name, "
        "JSON.parse(payload));";
    // name and payload become variables of the function body. Converting the payload with
    // JSON.parse in the page turns the text back into a value.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    const std::string name(event);
    const std::string text(payload);
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(text.c_str()));
    // ref_sink takes the builder's floating result, so one GVariant can serve every window and is
    // released after the loop.
    GVariant* call_arguments = g_variant_ref_sink(g_variant_builder_end(&arguments));
    for (const auto& [window_label, window] : windows_) {
        if (!window->app_window || !receives(*window, receivers)) {
            continue;
        }
        // Fire and forget: no cancellable and no callback, so a failing call in a page is not
        // reported.
        webkit_web_view_call_async_javascript_function(
            window->view, call_the_page.data(), static_cast<gssize>(call_the_page.size()), call_arguments,
            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    g_variant_unref(call_arguments);
}

void WebWindows::serve_app_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path_text = webkit_uri_scheme_request_get_path(request);
    // A missing path counts as the root. Both map to /index.html, so the bare page URI serves the
    // index.
    std::string path = path_text != nullptr ? path_text : "/";
    if (path == "/") {
        path = "/index.html";
    }
    auto found = assets_.find(path);
    // A URI outside the app page or a file not in the assets gets 404 with no-store.
    if (uri == nullptr || !is_app_page(uri) || found == assets_.end()) {
        finish(request, SchemeResponse{404, {{"Cache-Control", "no-store"}}, {}});
        return;
    }
    // Served with the CSP and nosniff. no-cache makes the engine check again before it reuses a
    // file.
    finish(request, SchemeResponse{200,
                                   {{"Content-Type", std::string(found->second.mime_type)},
                                    {"Content-Security-Policy", std::string(content_security_policy)},
                                    {"X-Content-Type-Options", "nosniff"},
                                    {"Cache-Control", "no-cache"}},
                                   std::string(found->second.bytes)});
}

void WebWindows::serve_playback_request(WebKitURISchemeRequest* request) {
    SchemeRequest info;
    // The label is empty when the view belongs to none of these windows.
    info.label = label_of(webkit_uri_scheme_request_get_web_view(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    info.method = method != nullptr ? method : "GET";
    const char* path = webkit_uri_scheme_request_get_path(request);
    info.path = path != nullptr ? path : "";
    // The query is cut off, so "/track/3?x=1" becomes "/track/3".
    if (auto query = info.path.find('?'); query != std::string::npos) {
        info.path.resize(query);
    }
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* range = soup_message_headers_get_one(headers, "Range")) {
            info.range = range;
        }
    }
    // Shared so the copyable lambda can hold it. If the delegate drops every copy of the responder
    // without answering, the PendingRequest destructor answers 500.
    auto pending = std::make_shared<PendingRequest>(request);
    delegate_.on_playback_request(std::move(info), [pending](SchemeResponse response) mutable {
        pending->answer(std::move(response));
    });
}

std::string_view app_page_content_security_policy() {
    return content_security_policy;
}

}  // namespace quillmoor_lib::shell
