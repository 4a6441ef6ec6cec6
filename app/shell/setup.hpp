#pragma once
// The set-up routine: brings the program up in a fixed order once the GTK loop is ready. A failing step that
// the program cannot run without answers its text, before any window exists where the step comes earlier;
// every other failure is logged and set-up goes on.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/desktop_app.hpp"

namespace quillmoor_lib::shell {

std::expected<void, std::string> setup_app(DesktopApp& desktop, std::span<const std::string> arguments);

// True when any argument, the program path included, is exactly "--autostart".
bool launched_by_autostart(std::span<const std::string> arguments);

}  // namespace quillmoor_lib::shell
