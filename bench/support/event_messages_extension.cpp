// Loaded by WebKit into the web process of a program whose events reach its pages as messages (the bare
// webview's way "sent", and the program with event_messages_preload.cpp): each message a page receives is
// handed to the page's `__quillmoor_event` with the message's name and its text read as JSON, in the web
// process itself, as the engine's call of that function does; nothing answers the message.
#include <webkit2/webkit-web-extension.h>

namespace {

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        return FALSE;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCContext* context = webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCValue* function = jsc_context_get_value(context, "__quillmoor_event");
    if (jsc_value_is_function(function)) {
        JSCValue* payload = jsc_value_new_from_json(context, g_variant_get_string(parameters, nullptr));
        JSCValue* result =
            jsc_value_function_call(function, G_TYPE_STRING, webkit_user_message_get_name(message),
                                    JSC_TYPE_VALUE, payload, G_TYPE_NONE);
        g_object_unref(result);
        g_object_unref(payload);
    }
    g_object_unref(function);
    g_object_unref(context);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* loaded) {
    g_signal_connect(loaded, "page-created", G_CALLBACK(on_page_created), nullptr);
}
