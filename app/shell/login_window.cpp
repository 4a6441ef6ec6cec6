#include "shell/login_window.hpp"

namespace quillmoor_lib::shell {
namespace {

WebKitSettings* outside_page_settings() {
    static WebKitSettings* settings = [] {
        WebKitSettings* made = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(made, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(made, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(made, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(made, FALSE);
        return made;
    }();
    return settings;
}

}  // namespace

WebKitWebView* new_outside_page_view() {
    // One context per view: the view keeps it (and so its data manager) alive exactly as long as itself.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(context),
                                                      WEBKIT_TLS_ERRORS_POLICY_FAIL);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                              outside_page_settings(), nullptr));
    g_object_unref(context);
    return view;
}

}  // namespace quillmoor_lib::shell
