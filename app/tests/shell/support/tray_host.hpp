#pragma once
// A stand-in tray host for tests: a StatusNotifierWatcher on the session bus, on a connection of its own,
// that records the items registering with it, reads an item's menu and clicks its entries, as a desktop's
// tray would. Every call turns the GTK loop of the test's thread while it waits, so the item (in the same
// process) can answer.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "support/bus_service.hpp"

namespace testing_support {

class TrayHost {
  public:
    TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool owns_watcher_name() const { return watcher_.owns_name(); }
    // The bus names (or object paths) of the registered items, in order.
    const std::vector<std::string>& registered() const { return registered_; }
    // The registering item's unique bus name.
    const std::string& item_owner() const { return item_owner_; }

    struct Entry {
        int id;
        std::string label;  // empty for a separator
        std::string type;   // "separator" or empty
        bool enabled;
    };
    std::vector<Entry> menu();
    std::string item_property(const char* name);
    bool click(int id);
    bool activate();
    bool context_menu();

    // The raw answer of a call to the item (null on failure).
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters);

    struct Internal;

  private:
    std::vector<std::string> registered_;
    std::string item_owner_;
    BusService watcher_;  // last: its calls reach the members above
};

}  // namespace testing_support
