#include "shell/window_table.hpp"

#include <array>

namespace quillmoor_lib::shell {
namespace {

constexpr std::array<WindowSpec, 3> kAppWindows{{
    {"main", "/index.html", "Quillmoor", 1000, 680, true, false},
    {"recorder", "/index.html#/recorder", "Quillmoor", 300, 200, false, true},
    {"prompt", "/index.html#/prompt", "Gespräch beendet", 400, 180, true, true},
}};

}  // namespace

std::span<const WindowSpec> app_windows() {
    return kAppWindows;
}

const WindowSpec* find_app_window(std::string_view label) {
    for (const auto& spec : kAppWindows) {
        if (spec.label == label) {
            return &spec;
        }
    }
    return nullptr;
}

}  // namespace quillmoor_lib::shell
