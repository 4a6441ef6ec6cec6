/*
 * Owns one threaded main loop and at most one context on it, and makes the context again whenever
 * a call finds it not ready. Callers take the loop's lock through `with_lock` or `locked`, get a
 * ready context from `connected` (which asks the socket watch whether a new try is worth it) and
 * wait in `run` for their operations, while callbacks on the main loop's thread wake them with
 * `signal`. Losing the context empties the listener map and tells each removed listener once that
 * the connection is lost.
 */
#include "recorder_audio/platform/pulse/pulse_connection.hpp"

#include <algorithm>
#include <utility>

namespace recorder_audio::platform::pulse {

void Connection::on_context_state(pa_context* context, void* user) {
    auto* self = static_cast<Connection*>(user);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        // The map is swapped out before the calls, so each listener hears of the loss once and the
        // next context starts with none; a listener has to be added again through
        // `listen_to_record_streams`.
        for (auto& [key, listener] : std::exchange(self->listeners_, {})) {
            listener(true);
        }
    }
    // Wakes the waits in `connect` and `run`, which read the state again and stop on a failed or
    // terminated context.
    self->signal();
}

// The subscription covers source outputs only, so each created, changed or removed record stream
// calls every listener with false; the event's kind and index are not passed on.
void Connection::on_subscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* user) {
    for (auto& [key, listener] : static_cast<Connection*>(user)->listeners_) {
        listener(false);
    }
}

PlatformError pulse_error(int error) {
    // A refused or broken connection means the server does not answer (it restarts, or is gone), whichever
    // call ran into it.
    const bool server_away = error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_CONNECTIONTERMINATED;
    // Any other error keeps its number, negated, as the code.
    return PlatformError{server_away ? platform::service_not_running : -error,
                         std::string("PulseAudio returned an error: ") + pa_strerror(error)};
}

Connection::Connection() {
    loop_ = pa_threaded_mainloop_new();
    // If the thread does not start, `loop_` stays null: `with_lock` then fails with an internal
    // error and `locked` does nothing.
    if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

Connection::~Connection() {
    if (!loop_) {
        return;
    }
    // The context is dropped under the lock before the thread is stopped, so its callbacks are
    // removed while none can run and each listener is told once that the connection is lost.
    pa_threaded_mainloop_lock(loop_);
    drop_context();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void Connection::wait() {
    pa_threaded_mainloop_wait(loop_);
}

void Connection::signal() {
    pa_threaded_mainloop_signal(loop_, 0);
}

Result<void> Connection::with_lock(const std::function<Result<void>(pa_context*)>& work) {
    if (!loop_) {
        return std::unexpected(pulse_error(PA_ERR_INTERNAL));
    }
    pa_threaded_mainloop_lock(loop_);
    auto context = connected();
    // When no context can be had, `work` does not run and the connection's error is returned.
    auto result = context ? work(*context) : Result<void>(std::unexpected(context.error()));
    pa_threaded_mainloop_unlock(loop_);
    return result;
}

void Connection::locked(const std::function<void()>& work) {
    if (!loop_) {
        return;
    }
    pa_threaded_mainloop_lock(loop_);
    work();
    pa_threaded_mainloop_unlock(loop_);
}

// Called with the main loop locked.
Result<pa_context*> Connection::connected() {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) {
        return context_;
    }
    // A context that is not ready, such as one a failed `connect` left in `context_`, is released
    // here before a new try.
    drop_context();
    const auto now = ServerSocketWatch::Clock::now();
    if (!server_.worth_trying(now)) {
        // Asked for every second while the server is away: its text is looked up in the translations once.
        static const PlatformError refused = pulse_error(PA_ERR_CONNECTIONREFUSED);
        return std::unexpected(refused);
    }
    auto context = connect();
    // Success and any error other than a refused or broken connection are passed as true; only the
    // server's absence passes false.
    server_.tried(context || context.error().code != platform::service_not_running, now);
    if (context) {
        if (const char* server = pa_context_get_server(*context)) {
            server_.served_by(server);
        }
    }
    return context;
}

// Called with the main loop locked, with no context.
Result<pa_context*> Connection::connect() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quillmoor");
    if (!context_) {
        return std::unexpected(pulse_error(PA_ERR_INTERNAL));
    }
    pa_context_set_state_callback(context_, on_context_state, this);
    // The library is asked not to start a server, so when none runs the context fails instead.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(pulse_error(pa_context_errno(context_)));
    }
    for (;;) {
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            return context_;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return std::unexpected(pulse_error(pa_context_errno(context_)));
        }
        wait();
    }
}

// Called with the main loop locked. Its listeners hear that the connection is gone.
void Connection::drop_context() {
    if (!context_) {
        return;
    }
    // Callbacks are cleared before the disconnect, so its state change does not reach
    // `on_context_state` and the listeners are told here, once.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    // A new context needs its own subscription, so the next `listen_to_record_streams` sends it
    // again.
    subscribed_ = false;
    for (auto& [key, listener] : std::exchange(listeners_, {})) {
        listener(true);
    }
}

// Waits with the main loop locked until the operations finished (`done`) or the connection broke; an
// operation that could not be issued (null) fails the whole at once. Operations still running are cancelled,
// so that no callback of theirs comes after this returned.
Result<void> Connection::run(pa_context* context, std::vector<pa_operation*> operations,
                             const std::function<bool()>& done) {
    // A null operation could not be sent; then nothing is waited for and the context's errno is
    // returned.
    const bool issued = std::ranges::find(operations, nullptr) == operations.end();
    auto running = [&] {
        return std::ranges::any_of(operations, [](pa_operation* operation) {
            return operation && pa_operation_get_state(operation) == PA_OPERATION_RUNNING;
        });
    };
    // Stops when `done` holds, when no operation is running any more, or when the context leaves
    // the ready state.
    while (issued && !done() && running() && pa_context_get_state(context) == PA_CONTEXT_READY) {
        wait();
    }
    for (pa_operation* operation : operations) {
        if (operation) {
            if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
                // Cancelling keeps their callbacks, whose user data lives on the caller's stack,
                // from running after this returns.
                pa_operation_cancel(operation);
            }
            pa_operation_unref(operation);
        }
    }
    if (!issued) {
        return std::unexpected(pulse_error(pa_context_errno(context)));
    }
    // Operations that ended, or a context that broke, without `done` holding are reported as a
    // broken connection.
    if (!done()) {
        return std::unexpected(pulse_error(PA_ERR_CONNECTIONTERMINATED));
    }
    return {};
}

Result<ServerDefaults> Connection::server_defaults() {
    struct State {
        Connection* self;
        ServerDefaults defaults;
        bool done = false;
    } state{this, {}, false};
    auto callback = [](pa_context*, const pa_server_info* info, void* user) {
        auto* state = static_cast<State*>(user);
        if (info) {
            // A server with no default leaves that name empty; a null `info` leaves both empty and
            // still ends the wait.
            state->defaults.sink_name = info->default_sink_name ? info->default_sink_name : "";
            state->defaults.source_name = info->default_source_name ? info->default_source_name : "";
        }
        state->done = true;
        state->self->signal();
    };
    auto result = with_lock([&](pa_context* context) {
        return run(context, {pa_context_get_server_info(context, callback, &state)},
                   [&] { return state.done; });
    });
    if (!result) {
        return std::unexpected(result.error());
    }
    return state.defaults;
}

Result<std::uint64_t> Connection::listen_to_record_streams(Listener on_news) {
    std::uint64_t key = 0;
    auto result = with_lock([&](pa_context* context) -> Result<void> {
        // One subscription per context serves every listener; it is sent for the first listener
        // added after a context was made.
        if (!subscribed_) {
            pa_context_set_subscribe_callback(context, on_subscription, this);
            struct State {
                Connection* self;
                bool done = false;
                bool succeeded = false;
            } state{this};
            auto callback = [](pa_context*, int success, void* user) {
                auto* state = static_cast<State*>(user);
                state->succeeded = success != 0;
                state->done = true;
                state->self->signal();
            };
            if (auto ran =
                    run(context,
                        {pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, callback, &state)},
                        [&] { return state.done; });
                !ran) {
                return ran;
            }
            if (!state.succeeded) {
                return std::unexpected(pulse_error(pa_context_errno(context)));
            }
            subscribed_ = true;
        }
        // Keys count up from 0 and are not reused within one `Connection`.
        key = next_key_++;
        listeners_.emplace(key, std::move(on_news));
        return {};
    });
    if (!result) {
        return std::unexpected(result.error());
    }
    return key;
}

void Connection::stop_listening(std::uint64_t key) {
    // Under the loop's lock, so a listener call already running ends before this returns; an
    // unknown key, such as one cleared by a lost connection, is ignored.
    locked([&] { listeners_.erase(key); });
}

}  // namespace recorder_audio::platform::pulse
