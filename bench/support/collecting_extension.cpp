// Loaded by WebKit into each web process of a program under measurement (the directory is given to the
// program's web context by web_extensions_preload.cpp). On SIGUSR2 it runs a full collection of the script
// engine, swept, at once, and then appends a line to the file named by QM_COLLECTED with what the engine's
// heap still holds ("{pid} collected {bytes} {objects} {capacity}": the live cells' bytes, their number,
// and the bytes of the blocks the engine keeps for them), so that memory read after that line is what the
// pages hold and not garbage the engine would collect at some later time.
#include <JavaScriptCore/JavaScript.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdlib>
#include <set>
#include <string>

// Exported by the engine's library, declared only in its private headers.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context);
extern "C" JSObjectRef JSGetMemoryUsageStatistics(JSContextRef context);

namespace {

WebKitWebExtension* extension = nullptr;
std::set<guint64> page_ids;

void report(const std::string& line) {
    const char* path = std::getenv("QM_COLLECTED");
    if (path == nullptr) {
        return;
    }
    const int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0) {
        // One short write to a file opened for appending: the lines of several processes do not mix.
        [[maybe_unused]] const auto written = write(file, line.data(), line.size());
        close(file);
    }
}

// What the engine's heap holds after the collection: "{bytes} {objects} {capacity}".
std::string engine_figures(JSGlobalContextRef context) {
    JSObjectRef figures = JSGetMemoryUsageStatistics(context);
    const auto figure = [&](const char* name) {
        JSStringRef key = JSStringCreateWithUTF8CString(name);
        const double value =
            JSValueToNumber(context, JSObjectGetProperty(context, figures, key, nullptr), nullptr);
        JSStringRelease(key);
        return std::to_string(static_cast<long long>(value));
    };
    return figure("heapSize") + " " + figure("objectCount") + " " + figure("heapCapacity");
}

gboolean collect(gpointer) {
    // Every page of the process runs on one engine: the context of any page reaches all of it.
    for (const guint64 id : page_ids) {
        WebKitWebPage* page = webkit_web_extension_get_page(extension, id);
        if (page != nullptr) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            JSGlobalContextRef context =
                webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
            G_GNUC_END_IGNORE_DEPRECATIONS
            JSSynchronousGarbageCollectForDebugging(context);
            report(std::to_string(getpid()) + " collected " + engine_figures(context) + "\n");
            return G_SOURCE_CONTINUE;
        }
    }
    report(std::to_string(getpid()) + " no page\n");
    return G_SOURCE_CONTINUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    page_ids.insert(webkit_web_page_get_id(page));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* loaded) {
    extension = loaded;
    g_signal_connect(loaded, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_unix_signal_add(SIGUSR2, collect, nullptr);
}
