#include "shell/windows/page_load_watch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/debug_check.hpp"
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

// The page at any of its routes (the part after "#") is the same page.
std::string_view document_of(std::string_view uri) {
    return uri.substr(0, uri.find('#'));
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

PageLoadWatch::Timer::Timer(milliseconds after, GSourceFunc run, gpointer data)
    : source_(g_timeout_source_new(static_cast<guint>(after.count()))) {
    g_source_set_callback(source_, run, data, nullptr);
    g_source_attach(source_, nullptr);
}

PageLoadWatch::Timer::Timer(Timer&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}

PageLoadWatch::Timer& PageLoadWatch::Timer::operator=(Timer&& other) noexcept {
    std::swap(source_, other.source_);
    return *this;
}

PageLoadWatch::Timer::~Timer() {
    if (source_ != nullptr) {
        g_source_destroy(source_);  // nothing when it has fired already
        g_source_unref(source_);
    }
}

PageLoadWatch::PageLoadWatch(WebKitWebView* view, std::string label, std::string uri, milliseconds patience)
    : view_(view), label_(std::move(label)), uri_(std::move(uri)), patience_(patience) {
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
    load();
}

PageLoadWatch::~PageLoadWatch() {
    check_ui_thread();
    g_signal_handlers_disconnect_by_data(view_, this);
}

void PageLoadWatch::load() {
    begin_loading();
    webkit_web_view_load_uri(view_, uri_.c_str());
}

void PageLoadWatch::begin_loading() {
    state_ = Loading(Timer(current_patience(), on_patience_over, this));
}

void PageLoadWatch::try_again(std::string why, milliseconds pause) {
    ++tries_in_a_row_;
    log()->warn("the page of window {} did not load ({}); loading it again in {} ms", label_, why,
                pause.count());
    // A load still under way ends now; it reports itself cancelled, so that its finish is not taken for the
    // next load's.
    webkit_web_view_stop_loading(view_);
    if (pause.count() == 0) {
        load();
    } else {
        state_ = Paused{Timer(pause, on_pause_over, this)};
    }
}

milliseconds PageLoadWatch::pause_before_next_try() const {
    return doubled(first_pause, tries_in_a_row_);
}

milliseconds PageLoadWatch::current_patience() const {
    return doubled(patience_, tries_in_a_row_);
}

std::optional<std::string> PageLoadWatch::other_document_shown() const {
    const char* shown = webkit_web_view_get_uri(view_);
    if (shown != nullptr && document_of(shown) == document_of(uri_)) {
        return std::nullopt;
    }
    return shown != nullptr && *shown != '\0' ? std::string(shown) : "an empty page";
}

std::optional<std::string> PageLoadWatch::why_page_not_shown(const Loading& loading) const {
    if (!loading.committed) {
        return "its load ended before it showed a page";
    }
    if (auto other = other_document_shown()) {
        return fmt::format("its load ended on {}", *other);
    }
    return std::nullopt;
}

void PageLoadWatch::check_ui_thread() const {
    QM_DEBUG_CHECK(std::this_thread::get_id() == ui_thread_,
                   "a page load watch is used on the UI thread only");
}

gboolean PageLoadWatch::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                       gpointer data) {
    auto* watch = static_cast<PageLoadWatch*>(data);
    watch->check_ui_thread();
    if (auto* loading = std::get_if<Loading>(&watch->state_)) {
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
            // Another load replaced this one, or the watch stopped it; the patience still runs for the page.
            loading->cancelled = true;
        } else {
            loading->failure = error != nullptr ? error->message : "unknown error";
        }
    }
    return TRUE;  // no error page: the watch loads the page again
}

void PageLoadWatch::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* watch = static_cast<PageLoadWatch*>(data);
    watch->check_ui_thread();
    auto* loading = std::get_if<Loading>(&watch->state_);
    if (event == WEBKIT_LOAD_STARTED) {
        if (loading != nullptr) {
            loading->failure.reset();  // what earlier loads reported is theirs
            loading->cancelled = false;
            loading->committed = false;
            loading->started = true;
        } else if (std::holds_alternative<Loaded>(watch->state_)) {
            watch->begin_loading();  // the page loads anew: it is watched as the first load was
            std::get<Loading>(watch->state_).started = true;
        }
        return;
    }
    if (loading == nullptr) {
        return;  // the rest of a load the watch stopped
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        loading->committed = true;
    } else if (event == WEBKIT_LOAD_FINISHED && loading->cancelled) {
        loading->started = false;  // a stopped load runs no more: what loads now has not begun
    } else if (event == WEBKIT_LOAD_FINISHED) {
        if (loading->failure) {
            watch->try_again(*loading->failure, watch->pause_before_next_try());
            return;
        }
        if (auto why = watch->why_page_not_shown(*loading)) {
            watch->try_again(*why, watch->pause_before_next_try());
            return;
        }
        if (watch->tries_in_a_row_ > 0) {
            log()->info("the page of window {} has loaded", watch->label_);
        }
        watch->tries_in_a_row_ = 0;
        watch->state_ = Loaded{};
    }
}

void PageLoadWatch::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
    auto* watch = static_cast<PageLoadWatch*>(data);
    watch->check_ui_thread();
    watch->try_again(fmt::format("its web process {}", termination_text(reason)),
                     watch->pause_before_next_try());
}

void PageLoadWatch::on_uri_changed(WebKitWebView*, GParamSpec*, gpointer data) {
    auto* watch = static_cast<PageLoadWatch*>(data);
    watch->check_ui_thread();
    if (!std::holds_alternative<Loaded>(watch->state_)) {
        return;  // a load under way is watched by its events and its patience
    }
    if (auto other = watch->other_document_shown()) {
        watch->try_again(fmt::format("the loaded page gave way to {} without a load", *other),
                         watch->pause_before_next_try());
    }
}

gboolean PageLoadWatch::on_patience_over(gpointer data) {
    auto* watch = static_cast<PageLoadWatch*>(data);
    watch->check_ui_thread();
    auto& loading = std::get<Loading>(watch->state_);  // the patience runs only while loading
    const milliseconds waited = watch->current_patience();
    const double progress = webkit_web_view_get_estimated_load_progress(watch->view_);
    if (loading.started && webkit_web_view_is_loading(watch->view_)) {
        // The web process has begun the page and loads it: slow, not lost. Cutting it off would not make the
        // next try faster, and would fail the other windows' pages too where they load the same file: the
        // engine lets the pages of one web process share a file still loading, and stopping one page cancels
        // it for all (their script failed, and they stayed blank).
        ++watch->tries_in_a_row_;
        log()->warn("the page of window {} is still loading after {} ms (progress {:.2f})", watch->label_,
                    waited.count(), progress);
        loading.patience = Timer(watch->current_patience(), on_patience_over, watch);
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
    watch->check_ui_thread();
    watch->load();
    return G_SOURCE_REMOVE;
}

}  // namespace quillmoor_lib::shell
