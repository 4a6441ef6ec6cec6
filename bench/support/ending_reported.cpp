/*
 * Makes a benchmark that dies early say why on standard output. A terminate handler prints the
 * uncaught exception's text, and a handler for five fatal signals prints the signal's number.
 */
#include "ending_reported.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace bench {
namespace {

constexpr int fatal_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Only async-signal-safe calls: the number is written by hand.
void on_fatal_signal(int number) {
    char text[] = "FAILED: the benchmark ended by signal   \n";
    // Two digits go into the last two spaces before the newline, so signal 6 prints as 06.
    text[sizeof text - 4] = static_cast<char>('0' + number / 10);
    text[sizeof text - 3] = static_cast<char>('0' + number % 10);
    (void)!write(STDOUT_FILENO, text, sizeof text - 1);
    // The default action is restored and the signal raised again, so the process still ends by
    // that signal.
    signal(number, SIG_DFL);
    raise(number);
}

void on_terminate() {
    std::fflush(stdout);
    try {
        if (const auto current = std::current_exception()) {
            std::rethrow_exception(current);
        }
        std::printf("FAILED: the benchmark ended through std::terminate\n");
    } catch (const std::exception& error) {
        std::printf("FAILED: the benchmark ended by an exception: %s\n", error.what());
    } catch (...) {
        std::printf("FAILED: the benchmark ended by an exception of an unknown type\n");
    }
    std::fflush(stdout);
    // This is reset first; otherwise abort would run on_fatal_signal and print a second FAILED
    // line.
    signal(SIGABRT, SIG_DFL);
    std::abort();
}

}  // namespace

void report_an_early_end() {
    std::set_terminate(on_terminate);
    for (const int number : fatal_signals) {
        signal(number, on_fatal_signal);
    }
}

}  // namespace bench
