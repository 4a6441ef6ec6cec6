#pragma once
// An unlocked Secret Service on the test's session bus (the keyring daemon's secrets component, its keyrings
// in a folder of the test's own), for programs that keep their keys there. Ended with the object.
#include <sys/types.h>

#include <gtest/gtest.h>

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

// The tests of a suite share one keyring, as a user's session has one: libsecret keeps its connection to the
// first daemon it met.
class WithSessionKeyring : public testing::Test {
  protected:
    static void SetUpTestSuite() { keyring_ = new SecretService(); }
    static void TearDownTestSuite() {
        delete keyring_;
        keyring_ = nullptr;
    }

    static inline SecretService* keyring_ = nullptr;
};

}  // namespace testing_support
