#pragma once
// Sees that an app window's page loads, and loads it again when it does not: a load that fails, a web
// process that ends, or a load that the web process has not begun within its patience (dropped without a
// word, or lost on its way to a web process that was still starting) would otherwise leave the user a blank
// window that nothing repairs. A page that the web process has begun (started) and still loads by then is
// only reported: stopping it would also cancel the files it shares with the other windows' pages. Each of
// them is written to the log. The pause before the next try and the patience double with each time in a row,
// up to 32 times their first length (1 s pause), so that a page that loads slowly on a busy machine is given
// more time, and one that cannot load costs little.
//
// The watch is loading (a load is under way; its patience runs), paused (a try failed; the pause before the
// next one runs) or loaded (nothing runs). It relies on the order in which WebKit reports one load:
// "load-changed" with started, committed, finished, and "load-failed" just before the finish of a load that
// failed. A load that the watch stopped or replaced reports its end as cancelled, possibly only after the
// next load was asked for; until the next load starts, such a finish is not the page's. Nor is a finish
// without a commit of its own, or one after which the view shows another document than the page (at any of
// its routes): on a busy machine a finish came that left the view empty while the watch waited for the page,
// and a window taken for loaded stayed blank. Such a try failed. A loaded page can also be dropped without
// any event: on a busy machine the views that share a web process all came to show an empty page at once,
// with no load and no "web-process-terminated"; a loaded page whose view comes to show another document is
// loaded again.
//
// Threading: construct, use and destroy on the UI thread (checked in debug builds). The view must outlive
// the watch.
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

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
    // A time-out on the UI thread's main loop; dropping it (also from its own callback) removes it.
    class Timer {
      public:
        Timer(std::chrono::milliseconds after, GSourceFunc run, gpointer data);
        Timer(Timer&& other) noexcept;
        Timer& operator=(Timer&& other) noexcept;
        ~Timer();

      private:
        GSource* source_;
    };

    struct Loading {
        explicit Loading(Timer patience) : patience(std::move(patience)) {}

        Timer patience;
        bool started = false;    // the web process has begun a load that has not ended yet
        bool committed = false;  // the web process has begun to show the load that started last
        // What "load-failed" reported of the load under way, for its finish: why it failed, or that it was
        // stopped or replaced (cancelled), whose finish is not the page's.
        std::optional<std::string> failure;
        bool cancelled = false;
    };
    struct Paused {
        Timer pause;
    };
    struct Loaded {};

    // Asks for the page and begins loading.
    void load();
    // Watches a load that has been asked for: the patience starts.
    void begin_loading();
    // Stops what loads and loads the page again after `pause` (none: at once); `why` goes to the log.
    void try_again(std::string why, std::chrono::milliseconds pause);
    // The document the view shows when it is not the page (at any of its routes).
    std::optional<std::string> other_document_shown() const;
    // Why the load that finished without an error did not show the page, if it did not.
    std::optional<std::string> why_page_not_shown(const Loading& loading) const;
    // Grows with each failed try in a row, so that a page that keeps failing costs little.
    std::chrono::milliseconds pause_before_next_try() const;
    std::chrono::milliseconds current_patience() const;
    void check_ui_thread() const;

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data);
    static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer data);
    static gboolean on_patience_over(gpointer data);
    static gboolean on_pause_over(gpointer data);

    WebKitWebView* view_;
    std::string label_;
    std::string uri_;
    std::chrono::milliseconds patience_;
    const std::thread::id ui_thread_ = std::this_thread::get_id();
    int tries_in_a_row_ = 0;  // failed tries since the page last loaded
    std::variant<Loading, Paused, Loaded> state_ = Loaded{};
};

}  // namespace quillmoor_lib::shell
