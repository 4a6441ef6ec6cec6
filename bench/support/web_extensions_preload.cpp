// Loaded into the program by the memory benchmark (LD_PRELOAD): each web context the program makes (its
// windows' ephemeral one, and the login window's when it opens) is given the directory of the benchmark's web
// extension (collecting_extension.cpp), so that each of its web processes can be asked to collect the script
// engine's garbage. Nothing else of the program changes.
// Linked to nothing: the WebKit calls are looked up in the program, and its children are not given this.
#include <dlfcn.h>

#include <cstdlib>

struct _WebKitWebContext;

namespace {

[[gnu::constructor]] void keep_from_children() {
    unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" _WebKitWebContext* webkit_web_context_new_ephemeral() {
    using NewEphemeral = _WebKitWebContext* (*)();
    using SetDirectory = void (*)(_WebKitWebContext*, const char*);
    static const auto new_ephemeral =
        reinterpret_cast<NewEphemeral>(dlsym(RTLD_NEXT, "webkit_web_context_new_ephemeral"));
    static const auto set_directory =
        reinterpret_cast<SetDirectory>(dlsym(RTLD_NEXT, "webkit_web_context_set_web_extensions_directory"));
    _WebKitWebContext* made = new_ephemeral();
    set_directory(made, QM_WEB_EXTENSIONS_DIR);
    return made;
}
