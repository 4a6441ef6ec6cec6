#pragma once
// The application handle: what every thread, task and window callback holds to reach the shared state, the
// shell and the runtime. A handle is a cheap value; copies share one set of parts.
//
// Lifetime: start-up builds the `AppState` first, then the one handle, and hands copies to the threads,
// tasks, command table and shell callbacks; the parts live as long as the last copy. The executor is not
// owned: start-up owns it and it outlives every handle (the process ends without tearing it down, and a
// test declares its executor before its handle). Nothing in the parts holds a handle, so there is no cycle.
//
// Threading: a handle may be copied and used on any thread at once; every accessor answers a part that is
// itself safe to use from any thread (see each part's own contract).
#include <memory>

#include "quillmoor_lib/state/ranked_lock.hpp"
#include "quillmoor_lib/state/shell_seams.hpp"
#include "recorder_core/base/debug_check.hpp"

namespace recorder_core::runtime {
class Clock;
class Executor;
}  // namespace recorder_core::runtime

namespace quillmoor_lib::state {

class AppState;
class WallClock;

// The shell's side of the handle.
struct Shell {
    std::shared_ptr<EventSink> events;
    std::shared_ptr<WindowHost> windows;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<Autostart> autostart;
    std::shared_ptr<UrlOpener> urls;
};

class AppHandle {
  public:
    struct Parts {
        std::shared_ptr<AppState> state;
        Shell shell;
        recorder_core::runtime::Executor* executor = nullptr;  // not owned; see the file comment
        std::shared_ptr<recorder_core::runtime::Clock> clock;  // monotonic time and sleeps of loops
        std::shared_ptr<WallClock> wall_clock;                 // the same clock `state` was built with
    };

    // Every part must be present.
    explicit AppHandle(Parts parts);

    AppState& state() const { return *parts_->state; }
    // The shell's seams, reached only without a lock of the state held (see shell_seams.hpp).
    EventSink& events() const { return seam(*parts_->shell.events); }
    WindowHost& windows() const { return seam(*parts_->shell.windows); }
    Notifier& notifier() const { return seam(*parts_->shell.notifier); }
    Autostart& autostart() const { return seam(*parts_->shell.autostart); }
    UrlOpener& urls() const { return seam(*parts_->shell.urls); }
    recorder_core::runtime::Executor& executor() const { return *parts_->executor; }
    recorder_core::runtime::Clock& clock() const { return *parts_->clock; }
    // For parts that keep the clock, such as a DeepScript client of a run.
    const std::shared_ptr<recorder_core::runtime::Clock>& shared_clock() const { return parts_->clock; }
    const WallClock& wall_clock() const { return *parts_->wall_clock; }

  private:
    template <typename Seam>
    static Seam& seam(Seam& part) {
        QM_DEBUG_CHECK(lock_ranks::none_held(), "a shell seam is called without a lock of the state held");
        return part;
    }

    std::shared_ptr<const Parts> parts_;
};

}  // namespace quillmoor_lib::state
