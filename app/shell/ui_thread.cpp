#include "shell/ui_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdint>

namespace quillmoor_lib::shell {
namespace {

using Work = std::move_only_function<void()>;

// GLib's queue already orders a work's hand-over, but with futexes of its own that ThreadSanitizer cannot
// see: the work made on the posting thread would look unordered with its run on the UI thread. This pair of
// our own states that order where the sanitizer sees it. Each post adds with release, so the count carries
// every earlier post's writes, and taking a work reads it with acquire.
constinit std::atomic<std::uint64_t> posts{0};

Work* take(gpointer data) {
    (void)posts.load(std::memory_order_acquire);
    return static_cast<Work*>(data);
}

gboolean run_once(gpointer data) {
    (*take(data))();
    return G_SOURCE_REMOVE;
}

void drop(gpointer data) {
    delete take(data);
}

}  // namespace

void post_to_ui(std::move_only_function<void()> work) {
    auto* posted = new Work(std::move(work));
    posts.fetch_add(1, std::memory_order_release);
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, posted, drop);
}

}  // namespace quillmoor_lib::shell
