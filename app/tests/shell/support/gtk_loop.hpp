#pragma once
// Helpers for tests that drive real GTK/WebKit windows on the test's own thread, which runs the GTK loop.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

// gtk_init once per process; false when there is no display.
bool init_gtk();

// Turns the loop until `done` holds or `timeout` passes (a bound that only catches a hang); answers whether
// it held.
bool run_until(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(90));

// Evaluates `script` in the view's page and answers its result as JSON text, or the error text prefixed
// with "error: ".
std::string evaluate(WebKitWebView* view, const std::string& script);

// Runs an async function body in the page (`await` allowed) and answers its result as JSON text.
std::string call_async(WebKitWebView* view, const std::string& body);

// Waits until the view has finished loading a page, the one at `path` when one is given (another page that
// loads before it is passed by); a failure says how far it came.
testing::AssertionResult wait_loaded(WebKitWebView* view, std::string_view path = {});

}  // namespace testing_support
