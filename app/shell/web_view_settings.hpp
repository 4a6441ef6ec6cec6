#pragma once
// The settings every web view of the program shares, the app's windows and the login window alike: no
// developer tools, no windows opened by scripts, no file access across origins, drawing without the GPU.
//
// Threading: UI thread only.
#include <webkit2/webkit2.h>

namespace quillmoor_lib::shell {

WebKitSettings* web_view_settings();

}  // namespace quillmoor_lib::shell
