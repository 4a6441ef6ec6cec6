#pragma once
// The one owner of the PulseAudio threaded main loop and of the context connected through it. Every query and
// every stream of this process goes through it. A lost server connection is made anew by the next call; while
// the server does not answer, a call makes a new connection only once its socket may have come back (see
// `ServerSocketWatch`), else it fails at once as refused.
//
// Threading contract: any thread may call `query`, `server_defaults`, `with_lock`, `listen_to_record_streams`
// and `stop_listening` at the same time; each takes the main loop's lock for its duration and blocks until
// the server answered. Never call them from a PulseAudio callback (the main loop's own thread).
//
// This is the only place that hands libpulse's objects to another thread: each is made and used under the
// main loop's lock, by the callers' threads and by the main loop's thread, whose callbacks reach the streams
// and listeners. libpulse passes some mutexes it makes inside these calls on to the other thread through
// atomics a thread sanitizer cannot see (scripts/thread-sanitizer.supp says what that hides).
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_audio/platform/pulse/server_socket_watch.hpp"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace recorder_audio::platform::pulse {

using platform::PlatformError;
using platform::Result;

// "PulseAudio returned an error: {}" for a PulseAudio error number; a refused or broken connection carries
// the code `platform::service_not_running`.
PlatformError pulse_error(int error);

// One list or by-name query: `start` issues it with the given callback and user data; every info record the
// server sends is turned into a `Record` by `convert` (on the main loop's thread, while the record is valid).
template <typename Info, typename Record>
struct ListQuery {
    std::function<pa_operation*(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*)> start;
    std::function<Record(const Info&)> convert;
};

struct ServerDefaults {
    std::string sink_name;
    std::string source_name;
};

class Connection {
  public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs list or by-name queries (see `ListQuery`), all sent to the server together and waited for at once:
    // one hand-off to the main loop's thread and one round trip, however many there are. The records of each,
    // in the query's order.
    template <typename... Infos, typename... Records>
    Result<std::tuple<std::vector<Records>...>> query(ListQuery<Infos, Records>... queries);

    Result<ServerDefaults> server_defaults();

    // Calls `on_news(false)` after every record stream of the server was created, changed or removed, and
    // `on_news(true)` once when the connection broke, after which it is not called again. Both calls come on
    // the main loop's thread with its lock held: `on_news` must not call into the connection. Returns the
    // listener's key for `stop_listening`.
    using Listener = std::function<void(bool lost)>;
    Result<std::uint64_t> listen_to_record_streams(Listener on_news);
    // Ends a listener; `on_news` is not called after this returned.
    void stop_listening(std::uint64_t key);

    // Runs `work` with the main loop locked and the context connected. `work` may wait on the main loop
    // through `wait()`.
    Result<void> with_lock(const std::function<Result<void>(pa_context*)>& work);
    // Runs `work` with the main loop locked, connected or not (to release streams).
    void locked(const std::function<void()>& work);
    // Waits for the next signal of the main loop; only inside `with_lock`.
    void wait();
    // Wakes every `wait()`; for callbacks on the main loop's thread.
    void signal();

  private:
    static void on_context_state(pa_context* context, void* user);
    static void on_subscription(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                                void* user);
    Result<pa_context*> connected();
    Result<pa_context*> connect();
    void drop_context();
    Result<void> run(pa_context* context, std::vector<pa_operation*> operations,
                     const std::function<bool()>& done);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    ServerSocketWatch server_{server_socket_path()};  // under the main loop's lock
    bool subscribed_ = false;                         // `context_` sends the record streams' events
    // Under the main loop's lock; every listener belongs to `context_`.
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_key_ = 0;
};

namespace detail {

// What one query of `Connection::query` has received; its callback runs on the main loop's thread.
template <typename Info, typename Record>
struct ListState {
    Connection* connection;
    ListQuery<Info, Record> query;
    std::vector<Record> records;
    int failure = 0;
    bool done = false;

    pa_operation* start(pa_context* context) { return query.start(context, on_info, this); }

    static void on_info(pa_context* context, const Info* info, int eol, void* user) {
        auto* state = static_cast<ListState*>(user);
        if (eol != 0) {
            if (eol < 0) {
                state->failure = pa_context_errno(context);
            }
            state->done = true;
            state->connection->signal();
        } else if (info) {
            state->records.push_back(state->query.convert(*info));
        }
    }
};

}  // namespace detail

template <typename... Infos, typename... Records>
Result<std::tuple<std::vector<Records>...>> Connection::query(ListQuery<Infos, Records>... queries) {
    std::tuple<detail::ListState<Infos, Records>...> states{
        detail::ListState<Infos, Records>{this, std::move(queries), {}, 0, false}...};
    auto result = with_lock([&](pa_context* context) -> Result<void> {
        std::vector<pa_operation*> operations;
        std::apply([&](auto&... state) { (operations.push_back(state.start(context)), ...); }, states);
        auto all_done = [&] {
            return std::apply([](auto&... state) { return (state.done && ...); }, states);
        };
        if (auto ran = run(context, std::move(operations), all_done); !ran) {
            return ran;
        }
        int failure = 0;
        std::apply([&](auto&... state) { ((failure = failure != 0 ? failure : state.failure), ...); },
                   states);
        if (failure != 0) {
            return std::unexpected(pulse_error(failure));
        }
        return {};
    });
    if (!result) {
        return std::unexpected(result.error());
    }
    return std::apply([](auto&... state) { return std::tuple{std::move(state.records)...}; }, states);
}

}  // namespace recorder_audio::platform::pulse
