#include "shell/windows/page_load_watch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib::shell {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds first_pause{1000};
constexpr int most_doublings = 5;

auto log() {
    return recorder_core::base::logging::get(state::log_targets::app);
}

milliseconds doubled(milliseconds base, int times) {
    return base * (1 << std::clamp(times, 0, most_doublings));
}

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended";
    }
    return "ended";
}

}  // namespace

PageLoadWatch::PageLoadWatch(WebKitWebView* view, std::string label, std::string uri, milliseconds patience)
    : view_(view), label_(std::move(label)), uri_(std::move(uri)), patience_(patience) {
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    load();
}

PageLoadWatch::~PageLoadWatch() {
    stop_timer();
    g_signal_handlers_disconnect_by_data(view_, this);
}

void PageLoadWatch::load() {
    outcome_ = Outcome::Pending;
    committed_ = false;
    set_timer(doubled(patience_, tries_in_a_row_), on_patience_over);
    webkit_web_view_load_uri(view_, uri_.c_str());
}

void PageLoadWatch::try_again(const std::string& why, milliseconds pause) {
    ++tries_in_a_row_;
    log()->warn("the page of window {} did not load ({}); loading it again in {} ms", label_, why,
                pause.count());
    // A load still under way ends now, as cancelled, so that what it reports is not taken for the next one.
    outcome_ = Outcome::Cancelled;
    webkit_web_view_stop_loading(view_);
    if (pause.count() == 0) {
        load();
    } else {
        set_timer(pause, on_pause_over);
    }
}

milliseconds PageLoadWatch::pause_before_next_try() const {
    return doubled(first_pause, tries_in_a_row_);
}

void PageLoadWatch::set_timer(milliseconds after, GSourceFunc run) {
    stop_timer();
    timer_ = g_timeout_add(static_cast<guint>(after.count()), run, this);
}

void PageLoadWatch::stop_timer() {
    if (timer_ != 0) {
        g_source_remove(std::exchange(timer_, 0));
    }
}

gboolean PageLoadWatch::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                       gpointer data) {
    auto* watch = static_cast<PageLoadWatch*>(data);
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        // Another load replaced this one, or the watch stopped it; the patience still runs for the page.
        watch->outcome_ = Outcome::Cancelled;
    } else {
        watch->outcome_ = Outcome::Failed;
        watch->failure_ = error != nullptr ? error->message : "unknown error";
    }
    return TRUE;  // no error page: the watch loads the page again
}

void PageLoadWatch::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* watch = static_cast<PageLoadWatch*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        watch->outcome_ = Outcome::Pending;  // what earlier loads reported is theirs
        return;
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        watch->committed_ = true;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    switch (watch->outcome_) {
        case Outcome::Pending:
            watch->stop_timer();
            if (watch->tries_in_a_row_ > 0) {
                log()->info("the page of window {} has loaded", watch->label_);
            }
            watch->tries_in_a_row_ = 0;
            break;
        case Outcome::Failed:
            watch->try_again(watch->failure_, watch->pause_before_next_try());
            break;
        case Outcome::Cancelled:
            break;
    }
}

void PageLoadWatch::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
    auto* watch = static_cast<PageLoadWatch*>(data);
    watch->try_again(fmt::format("its web process {}", termination_text(reason)),
                     watch->pause_before_next_try());
}

gboolean PageLoadWatch::on_patience_over(gpointer data) {
    auto* watch = static_cast<PageLoadWatch*>(data);
    watch->timer_ = 0;
    const milliseconds waited = doubled(watch->patience_, watch->tries_in_a_row_);
    const double progress = webkit_web_view_get_estimated_load_progress(watch->view_);
    if (watch->committed_ && webkit_web_view_is_loading(watch->view_)) {
        // The web process has the page and loads what it needs: slow, not lost. Cutting it off would not
        // make the next try faster.
        ++watch->tries_in_a_row_;
        log()->warn("the page of window {} is still loading after {} ms (progress {:.2f})", watch->label_,
                    waited.count(), progress);
        watch->set_timer(doubled(watch->patience_, watch->tries_in_a_row_), on_patience_over);
        return G_SOURCE_REMOVE;
    }
    // Lost, mostly before the web process began it. The patience was the pause: the next try begins at once.
    watch->try_again(fmt::format("not begun after {} ms: loading {}, progress {:.2f}", waited.count(),
                                 webkit_web_view_is_loading(watch->view_) != FALSE, progress),
                     milliseconds(0));
    return G_SOURCE_REMOVE;
}

gboolean PageLoadWatch::on_pause_over(gpointer data) {
    auto* watch = static_cast<PageLoadWatch*>(data);
    watch->timer_ = 0;
    watch->load();
    return G_SOURCE_REMOVE;
}

}  // namespace quillmoor_lib::shell
