#pragma once
// The page's files as the app scheme serves them: path below the origin ("/index.html") -> type and bytes.
// The program serves the page built into the binary; tests serve pages of their own.
#include <map>
#include <string>
#include <string_view>

namespace quillmoor_lib::shell {

struct PageAsset {
    std::string_view mime_type;
    std::string_view bytes;  // not owned: static data, or storage the caller keeps alive
};

using PageAssets = std::map<std::string, PageAsset, std::less<>>;

// The page embedded at build time (the built front end, or a notice page when it was not built).
PageAssets embedded_page();

}  // namespace quillmoor_lib::shell
