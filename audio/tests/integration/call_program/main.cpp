// A stand-in for a meeting program in the integration tests: holds a record stream (and optionally a playback
// stream) on the PulseAudio server, copied under the names of real call programs.
//
//   qm_call_program [--record SOURCE] [--play SINK] [--corked] [--no-stdin] [--spawn DELAY_MS PROGRAM
//   ARGS...]
//
// Prints "ready" once its streams run. Reads "cork" / "uncork" lines from stdin and answers "ok" once the
// server confirmed; ends at the end of stdin (or, with --no-stdin, at SIGTERM or when its parent ends).
// --spawn starts a child program DELAY_MS after its own streams run and ends it on the way out.
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Used by the callbacks and by main alike. The waits on the threaded loop need its lock held.
pa_threaded_mainloop* loop;
pa_context* context;

// Every state and cork callback only wakes the waiting thread, which then checks the state itself.
void signal_loop(void*) {
    pa_threaded_mainloop_signal(loop, 0);
}

// The server's last error is printed only once a context exists.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "call program: %s: %s\n", what,
                 context ? pa_strerror(pa_context_errno(context)) : "");
    std::exit(2);
}

// Answers each write request with as many zero bytes as the server asked for, so the playback
// stream keeps running silently.
void write_silence(pa_stream* stream, std::size_t bytes, void*) {
    std::vector<char> zeros(bytes, 0);
    pa_stream_write(stream, zeros.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

// Peeks and drops fragments until the buffer is empty, so the record stream never fills up.
void drop_input(pa_stream* stream, std::size_t, void*) {
    const void* data;
    std::size_t size;
    while (pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
        pa_stream_drop(stream);
    }
}

// Must be called with the loop locked, because it waits on the loop until the stream is ready and
// dies if the stream fails.
pa_stream* open_stream(bool record, const char* device, bool corked) {
    pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_stream* stream = pa_stream_new(context, record ? "call mic" : "call speaker", &sample_spec, nullptr);
    if (!stream) {
        die("pa_stream_new");
    }
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void*) { signal_loop(nullptr); }, nullptr);
    // A corked stream connects but stays paused until an "uncork" line arrives.
    auto flags = corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS;
    int result;
    if (record) {
        pa_stream_set_read_callback(stream, drop_input, nullptr);
        result = pa_stream_connect_record(stream, device, nullptr, flags);
    } else {
        pa_stream_set_write_callback(stream, write_silence, nullptr);
        result = pa_stream_connect_playback(stream, device, nullptr, flags, nullptr, nullptr);
    }
    if (result < 0) {
        die("connect stream");
    }
    while (pa_stream_get_state(stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            die("stream failed");
        }
        pa_threaded_mainloop_wait(loop);
    }
    return stream;
}

// Waits for the server to finish each cork operation in turn, so "ok" is printed only once all
// streams are confirmed.
void cork_all(const std::vector<pa_stream*>& streams, bool cork) {
    pa_threaded_mainloop_lock(loop);
    for (pa_stream* stream : streams) {
        pa_operation* op = pa_stream_cork(
            stream, cork ? 1 : 0, [](pa_stream*, int, void*) { signal_loop(nullptr); }, nullptr);
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop);
}

}  // namespace

int main(int argc, char** argv) {
    const char* record = nullptr;
    const char* play = nullptr;
    bool corked = false;
    bool use_stdin = true;
    int spawn_delay_ms = -1;
    char** spawn_argv = nullptr;
    // --spawn takes every argument after its delay as the child's program and arguments, so it
    // must come last.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--record" && i + 1 < argc) {
            record = argv[++i];
        } else if (arg == "--play" && i + 1 < argc) {
            play = argv[++i];
        } else if (arg == "--corked") {
            corked = true;
        } else if (arg == "--no-stdin") {
            use_stdin = false;
        } else if (arg == "--spawn" && i + 2 < argc) {
            spawn_delay_ms = std::atoi(argv[i + 1]);
            spawn_argv = argv + i + 2;
            break;
        } else {
            std::fprintf(stderr, "call program: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!use_stdin) {
        // With no stdin to end on, the program is sent SIGTERM when its parent dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
    // The stop signals are blocked so that sigwait below can take them; one that arrives early
    // stays pending instead of ending the program.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // the main loop's thread inherits the mask

    loop = pa_threaded_mainloop_new();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "call program");
    pa_context_set_state_callback(
        context, [](pa_context*, void*) { signal_loop(nullptr); }, nullptr);
    // PA_CONTEXT_NOAUTOSPAWN keeps the program from starting a server of its own when none runs.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        die("connect");
    }
    // The lock is taken before the loop starts, so the state callback's signal cannot come before
    // main is waiting.
    pa_threaded_mainloop_lock(loop);
    pa_threaded_mainloop_start(loop);
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            die("context failed");
        }
        pa_threaded_mainloop_wait(loop);
    }
    std::vector<pa_stream*> streams;
    if (record) {
        // "-" leaves the device to the server's default.
        streams.push_back(open_stream(true, std::strcmp(record, "-") == 0 ? nullptr : record, corked));
    }
    if (play) {
        streams.push_back(open_stream(false, std::strcmp(play, "-") == 0 ? nullptr : play, corked));
    }
    pa_threaded_mainloop_unlock(loop);

    pid_t child = -1;
    if (spawn_argv) {
        // The child starts only after the streams run and the delay has passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(spawn_delay_ms));
        child = fork();
        if (child == 0) {
            // The child unblocks the stop signals it inherited, so SIGTERM ends it.
            pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
            execv(spawn_argv[0], spawn_argv);
            // _exit leaves the parent's stdio buffers and exit handlers alone in the forked copy
            // when execv fails.
            _exit(127);
        }
    }
    // "ready" comes only after every requested stream reached the ready state.
    std::cout << "ready" << std::endl;

    if (use_stdin) {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "cork" || line == "uncork") {
                cork_all(streams, line == "cork");
                std::cout << "ok" << std::endl;
            }
        }
    } else {
        int received;
        sigwait(&stop_signals, &received);
    }
    // The child is ended and reaped before the program itself ends.
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    pa_threaded_mainloop_stop(loop);
    return 0;
}
