/*
 * Tests the app windows that WebWindows builds from in-memory page assets: each window loads the
 * same index page at its own route, learns whether it is shown, and loads its page again when a
 * load is lost. NoBridge answers every page message, playback request and external link with a
 * fixed reply, so only loading and visibility are exercised. Each test first needs a running GTK
 * loop, and create_app_windows must succeed before any web_view label is looked up.
 */
#include "shell/web_windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/capture_sink.hpp"
#include "support/gtk_loop.hpp"

using namespace quillmoor_lib::shell;
using testing_support::evaluate;

namespace {

// The page pulls /app.js through a script tag, so window.loadedScript being true shows that the
// second asset was served too.
const std::string page_html =
    "<!doctype html><html><head><meta charset=utf-8><title>t</title><script src=\"/app.js\"></script></head>"
    "<body><p id=text>Hallo</p></body></html>";
const std::string page_script = "window.loadedScript = true;";

// Rejects every page message with "x", answers every playback request with status 503 and only
// records the addresses handed to open_external.
class NoBridge final : public WebWindowsDelegate {
  public:
    void on_page_message(std::string_view, bool, std::string_view, PageReply reply) override {
        reply.reject("x");
    }
    void on_playback_request(SchemeRequest, SchemeResponder respond) override {
        respond(SchemeResponse{503, {}, {}});
    }
    void open_external(std::string uri) override { opened.push_back(uri); }
    std::vector<std::string> opened;
};

class WebWindowsTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::init_gtk());
        // Assets are keyed by request path, each holding a MIME type and a body.
        windows.emplace(PageAssets{{"/index.html", {"text/html", page_html}},
                                   {"/app.js", {"text/javascript", page_script}}},
                        delegate);
        ASSERT_TRUE(windows->create_app_windows());
    }
    NoBridge delegate;
    std::optional<WebWindows> windows;
};

TEST_F(WebWindowsTest, EveryAppWindowLoadsThePageAtItsRoute) {
    for (const char* label : {"main", "recorder", "prompt"}) {
        WebKitWebView* view = windows->web_view(label);
        ASSERT_TRUE(testing_support::wait_loaded(view)) << label;
        EXPECT_EQ(evaluate(view, "document.getElementById('text').textContent"), "\"Hallo\"") << label;
        EXPECT_EQ(evaluate(view, "window.loadedScript === true"), "true") << label;
    }
    // The recorder window reaches its route through the location hash.
    EXPECT_EQ(evaluate(windows->web_view("recorder"), "location.hash"), "\"#/recorder\"");
}

// Pages of hidden windows put off their reads until they are shown: they must learn both.
TEST_F(WebWindowsTest, APageKnowsWhetherItsWindowIsShown) {
    WebKitWebView* view = windows->web_view("prompt");
    ASSERT_TRUE(testing_support::wait_loaded(view));
    evaluate(view,
             "window.changes = 0; document.addEventListener('visibilitychange', () => window.changes++)");
    // Polls until both document.hidden and the number of visibilitychange events match, since the
    // page learns of a show or hide some time after the call; each show or hide adds exactly one
    // event, giving 1, 2, 3.
    const auto page_sees = [&](const char* hidden, const char* changes) {
        return testing_support::run_until([&] {
            return evaluate(view, "document.hidden") == hidden && evaluate(view, "window.changes") == changes;
        });
    };
    windows->show("prompt");
    EXPECT_TRUE(page_sees("false", "1"));
    windows->hide("prompt");
    EXPECT_TRUE(page_sees("true", "2"));
    windows->show("prompt");
    EXPECT_TRUE(page_sees("false", "3"));
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// A page whose load is lost (dropped before it began, as the load of all three windows once was on a busy
// machine, gone with its web process, or ended on another document than the page) is loaded again, and the
// log says so: the user never keeps a blank window.
TEST(PageLoadWatch, AnAppWindowWhosePageDoesNotLoadLoadsItAgain) {
    ASSERT_TRUE(testing_support::init_gtk());
    struct Case {
        const char* name;
        std::function<void(WebWindows&)> lose_the_load;
    } cases[] = {
        {"the loads are dropped before they begin",
         [](WebWindows& windows) {
             for (const char* label : {"main", "recorder", "prompt"}) {
                 webkit_web_view_stop_loading(windows.web_view(label));
             }
         }},
        {"the web process ends while the pages load",
         [](WebWindows& windows) {
             WebKitWebView* main = windows.web_view("main");
             // Waits until the main view is loading, so the web process ends in the middle of a
             // load rather than before it.
             ASSERT_TRUE(
                 testing_support::run_until([&] { return webkit_web_view_is_loading(main) != FALSE; }));
             webkit_web_view_terminate_web_process(main);
         }},
        {"another page finishes loading in their place",
         [](WebWindows& windows) {
             for (const char* label : {"main", "recorder", "prompt"}) {
                 // other.html is served from the same assets, so each of these loads finishes on a
                 // document other than the index page.
                 webkit_web_view_load_uri(windows.web_view(label), "app://localhost/other.html");
             }
         }},
    };
    for (const auto& c : cases) {
        testing_support::CaptureSink log;
        NoBridge delegate;
        WebWindows windows(PageAssets{{"/index.html", {"text/html", page_html}},
                                      {"/app.js", {"text/javascript", page_script}},
                                      {"/other.html", {"text/html", "<!doctype html><p>Anderes</p>"}}},
                           delegate, 2s);
        ASSERT_TRUE(windows.create_app_windows()) << c.name;
        c.lose_the_load(windows);
        for (const char* label : {"main", "recorder", "prompt"}) {
            WebKitWebView* view = windows.web_view(label);
            // Passing "/index.html" makes the wait hold out for the index page itself, not for
            // whichever document finishes loading first.
            ASSERT_TRUE(testing_support::wait_loaded(view, "/index.html"))
                << c.name << ", " << label << "; log: " << log.all_text();
            EXPECT_EQ(evaluate(view, "window.loadedScript === true"), "true") << c.name << ", " << label;
        }
        // Only warnings from the quillmoor_lib logger count, and one for window main is enough for
        // each case.
        const auto warnings = log.messages("quillmoor_lib", spdlog::level::warn);
        EXPECT_TRUE(std::ranges::any_of(warnings, [](const std::string& warning) {
            return warning.starts_with("the page of window main did not load (");
        })) << c.name;
    }
}

}  // namespace
