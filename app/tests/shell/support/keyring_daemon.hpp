#pragma once
// A Secret Service of the test's own: the keyring daemon's secrets component on the test's session bus (the
// private one of run-with-display), with an unlocked keyring in a temporary folder. Stopped with the object.
#include <sys/types.h>

#include "support/temp_dir.hpp"

namespace testing_support {

class KeyringDaemon {
  public:
    // Starts the daemon and waits until it owns its bus name; fails the test when it does not come up.
    KeyringDaemon();
    ~KeyringDaemon();
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  private:
    TempDir dir_;
    pid_t pid_ = -1;
};

}  // namespace testing_support
