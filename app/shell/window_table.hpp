#pragma once
// The program's windows, built into the binary. Each shows the embedded page at its route; all are created
// hidden at start-up and closing one only hides it.
#include <span>
#include <string_view>

namespace quillmoor_lib::shell {

struct WindowLayout {
    std::string_view label;
    std::string_view page;  // path and fragment below the app page's origin
    std::string_view title;
    int width;  // inner size in logical pixels, or in the page's pixels when it grows with the text
    int height;
    bool resizable;
    bool always_on_top;
    // The page is zoomed by the desktop's text scale: a window whose fixed layout must show whole grows by it
    // (at 200 % the recorder's 300 × 200 page pixels take 600 × 400 of the screen).
    bool grows_with_text;
};

// "main", "recorder" and "prompt", in the order they are created. Only these windows show the app page, call
// commands and receive events.
std::span<const WindowLayout> app_windows();

// The window of `label` among app_windows(), or null.
const WindowLayout* find_app_window(std::string_view label);

// The origin every app window loads its page from, and the page's address for a window.
inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://localhost";
inline constexpr std::string_view playback_scheme = "playback";

}  // namespace quillmoor_lib::shell
