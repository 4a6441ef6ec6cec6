// Loaded into the program by the memory figures of transcribed calls (LD_PRELOAD, with JSC_useDollarVM=1 in
// its environment, which its web processes inherit): on SIGUSR2 the program's main loop has the page of every
// web view, shown or hidden, collect its script engine's garbage at once ($vm.gc(), a full collection), so
// that what the pages hold can be told from what they have not yet let go. A page that cannot is named on
// the program's error output. The program's children are not given the module.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

void collected(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        g_object_unref(value);
    } else {
        std::fprintf(stderr, "no collection in %s: %s\n", webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view)),
                     error->message);
        g_error_free(error);
    }
}

void collect_in(GtkWidget* widget, gpointer) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), "$vm.gc(); 0", -1, nullptr, nullptr,
                                            nullptr, collected, nullptr);
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), collect_in, nullptr);
    }
}

[[gnu::constructor]] void collect_on_signal() {
    unsetenv("LD_PRELOAD");
    g_unix_signal_add(
        SIGUSR2,
        [](gpointer) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            for (GList* window = windows; window != nullptr; window = window->next) {
                collect_in(GTK_WIDGET(window->data), nullptr);
            }
            g_list_free(windows);
            return G_SOURCE_CONTINUE;
        },
        nullptr);
}

}  // namespace
