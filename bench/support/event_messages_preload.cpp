// Loaded into the program by the recorded-call benchmark (LD_PRELOAD) to show what the shown recorder would
// cost if its events reached the page without an answer: each web context the program makes is given the
// directory of event_messages_extension.cpp, and each call of a page function that nobody waits for with
// the event's name and payload (the program's way of handing over an event) is sent to the page as a message
// instead, which that extension hands to the same page function. The engine answers every call of a page
// function, also when nobody waits; a message sent without a wish for an answer gets none.
// The WebKit calls are looked up in the program, and its children are not given this.
#include <dlfcn.h>
#include <glib.h>

#include <cstdlib>

struct _WebKitWebContext;
struct _WebKitWebView;
struct _WebKitUserMessage;

namespace {

[[gnu::constructor]] void keep_from_children() {
    unsetenv("LD_PRELOAD");
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" _WebKitWebContext* webkit_web_context_new_ephemeral() {
    using NewEphemeral = _WebKitWebContext* (*)();
    using SetDirectory = void (*)(_WebKitWebContext*, const char*);
    static const auto new_ephemeral = next<NewEphemeral>("webkit_web_context_new_ephemeral");
    static const auto set_directory = next<SetDirectory>("webkit_web_context_set_web_extensions_directory");
    _WebKitWebContext* made = new_ephemeral();
    set_directory(made, QM_EVENT_MESSAGES_DIR);
    return made;
}

extern "C" void webkit_web_view_call_async_javascript_function(_WebKitWebView* view, const char* body,
                                                               gssize length, GVariant* arguments,
                                                               const char* world, const char* source,
                                                               void* cancellable, void* callback,
                                                               void* data) {
    using Call = void (*)(_WebKitWebView*, const char*, gssize, GVariant*, const char*, const char*, void*,
                          void*, void*);
    using NewMessage = _WebKitUserMessage* (*)(const char*, GVariant*);
    using Send = void (*)(_WebKitWebView*, _WebKitUserMessage*, void*, void*, void*);
    static const auto call = next<Call>("webkit_web_view_call_async_javascript_function");
    static const auto new_message = next<NewMessage>("webkit_user_message_new");
    static const auto send = next<Send>("webkit_web_view_send_message_to_page");
    const char* name = nullptr;
    const char* payload = nullptr;
    if (callback == nullptr && arguments != nullptr && g_variant_lookup(arguments, "name", "&s", &name) &&
        g_variant_lookup(arguments, "payload", "&s", &payload)) {
        send(view, new_message(name, g_variant_new_string(payload)), nullptr, nullptr, nullptr);
        return;
    }
    call(view, body, length, arguments, world, source, cancellable, callback, data);
}
