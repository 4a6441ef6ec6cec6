#pragma once
// A process in which the system refuses every new thread, as it does when its limit of threads is reached:
// for the tests of what the program does when it cannot start one.

namespace testing_support {

// From here on, every new thread of this process fails to start (pthread_create answers EAGAIN); other
// system calls, and the threads that already run, are untouched. It cannot be undone: call it only in the
// child that runs a death test's statement. Returns false when the filter could not be installed.
bool refuse_new_threads();

}  // namespace testing_support
