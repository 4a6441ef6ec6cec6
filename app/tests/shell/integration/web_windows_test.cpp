#include "shell/web_windows.hpp"

#include <gtest/gtest.h>

#include "support/gtk_loop.hpp"

using namespace quillmoor_lib::shell;
using testing_support::evaluate;

namespace {

const std::string page_html =
    "<!doctype html><html><head><meta charset=utf-8><title>t</title><script src=\"/app.js\"></script></head>"
    "<body><p id=text>Hallo</p></body></html>";
const std::string page_script = "window.loadedScript = true;";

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
    EXPECT_EQ(evaluate(windows->web_view("recorder"), "location.hash"), "\"#/recorder\"");
}

}  // namespace
