#pragma once
// A full CPU load beside a test: one spinning stress-ng worker per core, ended with the object. Start-up and
// recording faults that depend on thread timing show on a loaded machine, rarely on an idle one.
#include <sys/types.h>

namespace testing_support {

class CpuLoad {
  public:
    CpuLoad();
    ~CpuLoad();
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

  private:
    pid_t pid_ = -1;
};

}  // namespace testing_support
