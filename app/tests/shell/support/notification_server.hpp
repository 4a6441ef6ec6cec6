#pragma once
// A stand-in notification server for tests: it owns the desktop's notification name on the session bus, on a
// connection of its own, and records every notification shown, as a desktop would show it. Its calls are
// answered while the GTK loop of the test's thread turns.
#include <gio/gio.h>

#include <string>
#include <vector>

namespace testing_support {

class NotificationServer {
  public:
    NotificationServer();
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    bool owns_name() const { return owned_; }

    struct Shown {
        std::string summary;
        std::string body;
    };
    const std::vector<Shown>& shown() const { return shown_; }

    struct Internal;

  private:
    GDBusConnection* bus_ = nullptr;
    guint owner_id_ = 0;
    guint registration_ = 0;
    GDBusNodeInfo* node_ = nullptr;
    bool owned_ = false;
    std::vector<Shown> shown_;
};

}  // namespace testing_support
