#pragma once
// An unlocked Secret Service on the test's session bus (the keyring daemon's secrets component, its keyrings
// in a folder of the test's own), for programs that keep their keys there. Ended with the object.
#include <sys/types.h>

#include "support/temp_dir.hpp"

namespace testing_support {

class SecretService {
  public:
    // Starts the daemon and waits until it owns the service's bus name; a failure is a test failure.
    SecretService();
    ~SecretService();
    SecretService(const SecretService&) = delete;
    SecretService& operator=(const SecretService&) = delete;

    bool ready() const { return ready_; }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace testing_support
