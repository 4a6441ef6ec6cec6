#include "shell/login_window.hpp"

#include "shell/web_view_settings.hpp"

namespace quillmoor_lib::shell {

WebKitWebView* new_outside_page_view() {
    // One context per view: the view keeps it (and so its data manager) alive exactly as long as itself.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(context),
                                                      WEBKIT_TLS_ERRORS_POLICY_FAIL);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", web_view_settings(), nullptr));
    g_object_unref(context);
    return view;
}

}  // namespace quillmoor_lib::shell
