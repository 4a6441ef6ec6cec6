#include "shell/ui_thread.hpp"

#include <glib.h>

namespace quillmoor_lib::shell {
namespace {

using Work = std::move_only_function<void()>;

gboolean run_once(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void drop(gpointer data) {
    delete static_cast<Work*>(data);
}

}  // namespace

void post_to_ui(std::move_only_function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Work(std::move(work)), drop);
}

}  // namespace quillmoor_lib::shell
