/*
 * Drives the default GLib main context by hand on the test's own thread, so that asynchronous
 * WebKit calls can be awaited as if they were synchronous. run_until is the one loop that
 * everything else uses. evaluate and call_async start a JavaScript call whose callback fills a
 * Result on the caller's stack, then turn run_until until that Result's flag is set. wait_loaded
 * polls the view's load state and asks the page itself through evaluate. GTK has to be initialised
 * (init_gtk) before any view can be used.
 */
#include "support/gtk_loop.hpp"

#include <gtk/gtk.h>

namespace testing_support {

bool init_gtk() {
    // The function-local static runs gtk_init_check at most once per process; later calls return
    // the first answer, so a missing display stays false.
    static const bool ok = gtk_init_check(nullptr, nullptr);
    return ok;
}

// `done` is checked before each iteration, so a condition that already holds returns true at once
// without turning the loop. The deadline is checked only after `done` was false, so a condition
// met at the last moment still counts.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Non-blocking: dispatches whatever is ready and returns. When nothing more is pending,
        // the 1 ms sleep keeps the wait from spinning a core.
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) {
            g_usleep(1000);
        }
    }
    return true;
}

namespace {

struct Result {
    bool done = false;
    std::string text;
};

// Callback for evaluate. It turns the JSC value into JSON text, or "undefined" when
// jsc_value_to_json gives nothing. On failure it stores "error: " plus the GError message, or "?"
// without one. It then sets `done`, which ends evaluate's run_until. The JSON string is freed and
// the value's reference dropped.
void finished(GObject* source, GAsyncResult* async, gpointer data) {
    auto* result = static_cast<Result*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
    if (value == nullptr) {
        result->text = std::string("error: ") + (error != nullptr ? error->message : "?");
        g_clear_error(&error);
    } else {
        char* json = jsc_value_to_json(value, 0);
        result->text = json != nullptr ? json : "undefined";
        g_free(json);
        g_object_unref(value);
    }
    result->done = true;
}

// Handles the result exactly as `finished` does, but through the finish function of the
// async-function call.
void call_finished(GObject* source, GAsyncResult* async, gpointer data) {
    auto* result = static_cast<Result*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
    if (value == nullptr) {
        result->text = std::string("error: ") + (error != nullptr ? error->message : "?");
        g_clear_error(&error);
    } else {
        char* json = jsc_value_to_json(value, 0);
        result->text = json != nullptr ? json : "undefined";
        g_free(json);
        g_object_unref(value);
    }
    result->done = true;
}

}  // namespace

std::string evaluate(WebKitWebView* view, const std::string& script) {
    Result result;
    // A length of -1 lets WebKit measure the NUL-terminated script; the nulls leave world, source
    // URI and cancellable at their defaults.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, finished,
                                        &result);
    // Waits with run_until's default bound; the text is read only after the callback has set
    // `done`.
    if (!run_until([&] { return result.done; })) {
        return "error: timed out";
    }
    return result.text;
}

std::string call_async(WebKitWebView* view, const std::string& body) {
    Result result;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   call_finished, &result);
    // An async body may await page work, so this waits up to 30 seconds instead of the default.
    if (!run_until([&] { return result.done; }, std::chrono::seconds(30))) {
        return "error: timed out";
    }
    return result.text;
}

testing::AssertionResult wait_loaded(WebKitWebView* view, std::string_view path) {
    // A web process that ends is the one cause a loop alone cannot show, so it is recorded for the message.
    std::string ended = "no";
    // The handler writes into the local `ended` through its data pointer, so it is disconnected
    // below before `ended` goes out of scope. The unary plus turns the captureless lambda into a
    // plain function pointer for G_CALLBACK.
    const gulong handler = g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            *static_cast<std::string*>(data) = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended";
        }),
        &ended);
    std::string ready_state = "not asked";
    const bool loaded = run_until([&] {
        const char* uri = webkit_web_view_get_uri(view);
        // No question is put to the page while it loads or before the view has any URI.
        if (webkit_web_view_is_loading(view) || uri == nullptr) {
            return false;
        }
        // The document is the page asked for, not the empty one a view shows before (or between) its loads.
        ready_state = evaluate(view, "document.readyState + ' ' + location.href");
        return ready_state == "\"complete " + std::string(uri) + "\"" &&
               (path.empty() || evaluate(view, "location.pathname") == "\"" + std::string(path) + "\"");
    });
    g_signal_handler_disconnect(view, handler);
    if (loaded) {
        return testing::AssertionSuccess();
    }
    // The URI is read again for the message; a view that never got one reports "none".
    const char* uri = webkit_web_view_get_uri(view);
    return testing::AssertionFailure() << "the page did not load: uri " << (uri != nullptr ? uri : "none")
                                       << ", loading " << (webkit_web_view_is_loading(view) != FALSE)
                                       << ", progress " << webkit_web_view_get_estimated_load_progress(view)
                                       << ", readyState " << ready_state << ", web process " << ended;
}

}  // namespace testing_support
