#include "shell/web_view_settings.hpp"

namespace quillmoor_lib::shell {

WebKitSettings* web_view_settings() {
    static WebKitSettings* settings = [] {
        WebKitSettings* made = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(made, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(made, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(made, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(made, FALSE);
        // Small pages draw well without the GPU; with it, each process carries a GL driver and the web
        // process a compositor, which more than doubled the memory of the idle program.
        webkit_settings_set_hardware_acceleration_policy(made, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        return made;
    }();
    return settings;
}

}  // namespace quillmoor_lib::shell
