#include "support/cpu_load.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace testing_support {

CpuLoad::CpuLoad() {
    // "--cpu 0" starts one worker per online core; the time-out ends it should the test die unseen.
    const char* argv[] = {"stress-ng", "--cpu", "0", "--timeout", "3600", "--quiet", nullptr};
    if (posix_spawnp(&pid_, "stress-ng", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        ADD_FAILURE() << "could not start stress-ng";
        pid_ = -1;
    }
}

CpuLoad::~CpuLoad() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace testing_support
