#pragma once
// A test's stand-in for a desktop service on the session bus, on a connection of its own: it owns a
// well-known name and serves one interface at one object path. Its calls are answered while the GTK loop of
// the test's thread turns.
#include <gio/gio.h>

namespace testing_support {

class BusService {
  public:
    // `node_xml` holds the one interface; `vtable`'s handlers get `data`. Waits until the name is owned.
    BusService(const char* name, const char* path, const char* node_xml, const GDBusInterfaceVTable& vtable,
               gpointer data);
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    bool owns_name() const { return owned_; }
    GDBusConnection* bus() const { return bus_; }

  private:
    GDBusConnection* bus_ = nullptr;
    guint owner_id_ = 0;
    guint registration_ = 0;
    GDBusNodeInfo* node_ = nullptr;
    bool owned_ = false;
};

}  // namespace testing_support
