// The peer of the shell's figures: a minimal GTK + WebKitGTK program of three windows that share one web
// process and one ephemeral web context, showing a static page of a given size with the GPU drawing off, like
// the program's windows (the first shown). It takes WebKit's settings from the environment it is started
// with, as the program does.
//
//   bench_bare_webview PAGE_BYTES [transform|width|canvas|pushed|sent]
//
// With a way of drawing, the shown window is instead the size of the recorder and its page draws two level
// bars ten times a second in that way: a bar scaled on its own layer, a bar resized, or both bars painted
// into one canvas; or scaled as the first, with the levels made in this process and handed to the page ten
// times a second through the engine's call of a page function, as the program hands its levels over, or
// sent as messages that a web extension of the benchmark (support/event_messages_extension.cpp) hands to the
// page in the web process. The engine answers each call of a page function with its result, also when nobody
// waits for it; a message sent without a wish for an answer gets none.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Two levels that change every 100 ms, as a call's voices do.
constexpr const char* levels_script = R"(
let step = 0;
const level = (n) => 0.5 + 0.45 * Math.sin(n);
setInterval(() => { step += 1; draw(level(step * 0.7), level(step * 1.3)); }, 100);
)";

// The same levels, handed to the page by this process: the page draws what it is given.
constexpr const char* given_levels_script = R"(
window.__levels = (name, levels) => draw(levels.mic, levels.out);
)";
constexpr const char* call_the_page = "window.__levels(name, JSON.parse(payload));";

// The same levels, sent as messages: the web extension calls the page's function with the message's name and
// payload.
constexpr const char* sent_levels_script = R"(
window.__quillmoor_event = (name, levels) => draw(levels.mic, levels.out);
)";

double level(int step, double speed) {
    return 0.5 + 0.45 * std::sin(step * speed);
}

std::string levels_payload(int step) {
    return "{\"mic\":" + std::to_string(level(step, 0.7)) + ",\"out\":" + std::to_string(level(step, 1.3)) +
           ",\"failed_tracks\":[]}";
}

gboolean send_levels(gpointer view) {
    static int step = 0;
    step += 1;
    const std::string payload = levels_payload(step);
    webkit_web_view_send_message_to_page(
        WEBKIT_WEB_VIEW(view), webkit_user_message_new("levels", g_variant_new_string(payload.c_str())),
        nullptr, nullptr, nullptr);
    return G_SOURCE_CONTINUE;
}

gboolean hand_levels_over(gpointer view) {
    static int step = 0;
    step += 1;
    const std::string payload = levels_payload(step);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string("levels"));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    GVariant* call_arguments = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), call_the_page, -1, call_arguments,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(call_arguments);
    return G_SOURCE_CONTINUE;
}

constexpr const char* bar_style = R"(
<style>.meter{height:6px;margin:20px;background:#e8eaf0;border-radius:3px;overflow:hidden}
.meter>div{height:100%;background:linear-gradient(to right,#37b24d,#f59f00);transform-origin:left}</style>
)";

std::string meters_page(const std::string& way) {
    if (way == "canvas") {
        return std::string("<!doctype html><html><body><canvas width='260' height='52'></canvas><script>") +
               "const c = document.querySelector('canvas').getContext('2d');" +
               "function draw(a, b) { c.clearRect(0, 0, 260, 52); c.fillStyle = '#e8eaf0';" +
               "c.fillRect(0, 0, 260, 6); c.fillRect(0, 46, 260, 6); c.fillStyle = '#37b24d';" +
               "c.fillRect(0, 0, 260 * a, 6); c.fillRect(0, 46, 260 * b, 6); }" + levels_script +
               "</script></body></html>";
    }
    const std::string set =
        way == "width" ? "bar.style.width = (v * 100) + '%'" : "bar.style.transform = `scaleX(${v})`";
    return std::string("<!doctype html><html><head>") + bar_style +
           "</head><body><div class='meter'><div></div></div><div class='meter'><div></div></div><script>" +
           "const bars = [...document.querySelectorAll('.meter > div')];" +
           "function draw(...levels) { levels.forEach((v, i) => { const bar = bars[i]; " + set + "; }); }" +
           (way == "pushed" ? given_levels_script
            : way == "sent" ? sent_levels_script
                            : levels_script) +
           "</script></body></html>";
}

std::string static_page(std::size_t bytes) {
    std::string page = "<!doctype html><html><body><p>";
    while (page.size() < bytes) {
        page += "Ein ruhiges Fenster ohne Skript. ";
    }
    return page + "</p></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t page_bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
    const std::string meters = argc > 2 ? argv[2] : "";
    if (!gtk_init_check(&argc, &argv)) {
        return 1;
    }
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    if (meters == "sent") {
        webkit_web_context_set_web_extensions_directory(context, QM_EVENT_MESSAGES_DIR);
    }
    WebKitWebView* first = nullptr;
    for (auto [width, height] : {std::pair{1000, 600}, {420, 600}, {480, 600}}) {
        const bool shown = first == nullptr;  // like the program at rest: one window shown, the others hidden
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (shown && !meters.empty()) {
            width = 300;
            height = 200;
        }
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        auto* view = WEBKIT_WEB_VIEW(first ? webkit_web_view_new_with_related_view(first)
                                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                          "settings", settings, nullptr));
        webkit_web_view_set_settings(view, settings);
        first = first ? first : view;
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        const std::string page = shown && !meters.empty() ? meters_page(meters) : static_page(page_bytes);
        webkit_web_view_load_html(view, page.c_str(), "about:blank");
        gtk_widget_show(GTK_WIDGET(view));
        if (shown && meters == "pushed") {
            g_timeout_add(100, hand_levels_over, view);
        }
        if (shown && meters == "sent") {
            g_timeout_add(100, send_levels, view);
        }
        if (shown) {
            gtk_widget_show(window);
        }
    }
    gtk_main();
    return 0;
}
