#pragma once
// Sees that an app window's page loads, and loads it again when it does not: a load that fails, a web
// process that ends, or a load that the web process has not begun within its patience (dropped without a
// word, or lost on its way to a web process that was still starting) would otherwise leave the user a blank
// window that nothing repairs. A page that the web process has begun and still loads by then is only
// reported. Each of them is written to the log. The pause before the next try and the patience double with
// each time in a row, up to 32 times their first length (1 s pause), so that a page that loads slowly on a
// busy machine is given more time, and one that cannot load costs little.
//
// Threading: construct, use and destroy on the UI thread. The view must outlive the watch.
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

namespace quillmoor_lib::shell {

class PageLoadWatch {
  public:
    // Starts loading `uri` in `view` and watches it from then on.
    PageLoadWatch(WebKitWebView* view, std::string label, std::string uri,
                  std::chrono::milliseconds patience);
    ~PageLoadWatch();
    PageLoadWatch(const PageLoadWatch&) = delete;
    PageLoadWatch& operator=(const PageLoadWatch&) = delete;

  private:
    enum class Outcome { Pending, Failed, Cancelled };

    void load();
    // Loads the page again after `pause` (none: at once); `why` goes to the log.
    void try_again(const std::string& why, std::chrono::milliseconds pause);
    // Grows with each failed try in a row, so that a page that keeps failing costs little.
    std::chrono::milliseconds pause_before_next_try() const;
    void set_timer(std::chrono::milliseconds after, GSourceFunc run);
    void stop_timer();

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data);
    static gboolean on_patience_over(gpointer data);
    static gboolean on_pause_over(gpointer data);

    WebKitWebView* view_;
    std::string label_;
    std::string uri_;
    std::chrono::milliseconds patience_;
    int tries_in_a_row_ = 0;              // failed tries since the page last loaded
    Outcome outcome_ = Outcome::Pending;  // of the load under way
    bool committed_ = false;              // the web process has begun to show the page asked for
    std::string failure_;                 // why it failed
    guint timer_ = 0;
};

}  // namespace quillmoor_lib::shell
