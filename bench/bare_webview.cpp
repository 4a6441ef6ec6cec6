// The peer of the shell's idle figures: a minimal GTK + WebKitGTK program of three windows that share one web
// process, showing a static page of a given size with the GPU drawing off, like the program's windows (the
// first shown). It takes WebKit's settings from the environment it is started with, as the program does.
//
//   bench_bare_webview PAGE_BYTES
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::size_t page_bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
    if (!gtk_init_check(&argc, &argv)) {
        return 1;
    }
    std::string page = "<!doctype html><html><body><p>";
    while (page.size() < page_bytes) {
        page += "Ein ruhiges Fenster ohne Skript. ";
    }
    page += "</p></body></html>";
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitWebView* first = nullptr;
    for (int width : {1000, 420, 480}) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), width, 600);
        auto* view =
            WEBKIT_WEB_VIEW(first ? webkit_web_view_new_with_related_view(first)
                                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
        webkit_web_view_set_settings(view, settings);
        first = first ? first : view;
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        webkit_web_view_load_html(view, page.c_str(), "about:blank");
        gtk_widget_show(GTK_WIDGET(view));
        if (view == first) {  // like the program at rest: the main window shown, the other two hidden
            gtk_widget_show(window);
        }
    }
    gtk_main();
    return 0;
}
