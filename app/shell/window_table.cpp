/*
 * Keeps the three app windows' layouts in one constant table; app_windows hands it out whole as a
 * span, in creation order, and find_app_window scans it for a label.
 */
#include "shell/window_table.hpp"

#include <array>

namespace quillmoor_lib::shell {
namespace {

constexpr std::array<WindowLayout, 3> app_window_layouts{{
    {"main", "/index.html", "Quillmoor", 1000, 680, true, false, false},
    {"recorder", "/index.html#/recorder", "Quillmoor", 300, 200, false, true, true},
    {"prompt", "/index.html#/prompt", "Gespräch beendet", 400, 180, true, true, true},
}};

}  // namespace

std::span<const WindowLayout> app_windows() {
    return app_window_layouts;
}

const WindowLayout* find_app_window(std::string_view label) {
    for (const auto& layout : app_window_layouts) {
        if (layout.label == label) {
            // The pointer stays valid for the whole program, since the table has static storage.
            return &layout;
        }
    }
    return nullptr;
}

}  // namespace quillmoor_lib::shell
