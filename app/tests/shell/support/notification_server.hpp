#pragma once
// A stand-in notification server for tests (a `BusService`): it records every notification shown, as a
// desktop would show it.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "support/bus_service.hpp"

namespace testing_support {

class NotificationServer {
  public:
    NotificationServer();
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    bool owns_name() const { return server_.owns_name(); }

    struct Shown {
        std::string summary;
        std::string body;
    };
    const std::vector<Shown>& shown() const { return shown_; }

    // From now on each notification is taken but not answered, as by a service that hangs, until
    // `answer_held` (at the latest at the server's end).
    void hold_answers() { holding_ = true; }
    void answer_held();

    struct Internal;

  private:
    std::vector<Shown> shown_;
    bool holding_ = false;
    std::vector<GDBusMethodInvocation*> held_;
    BusService server_;  // last: its calls reach the members above
};

}  // namespace testing_support
