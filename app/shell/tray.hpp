#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu exported over the desktop menu
// protocol (dbusmenu). A left click on the icon is the item's `Activate`; the menu opens from the host on a
// right click. A desktop without a tray host yet is no failure: the item registers with the
// StatusNotifierWatcher whenever one appears on the bus.
//
// Threading: build, use and destroy on the UI thread; the handlers are called there.
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quillmoor_lib::shell {

struct TrayHandlers {
    std::function<void(std::string_view item_id)> menu_item;  // "open", "record" or "quit"
    std::function<void()> activated;                          // left click on the icon
};

class Tray {
  public:
    // Connects to the session bus, exports the item and its menu and starts watching for a tray host.
    static std::expected<std::unique_ptr<Tray>, std::string> build(TrayHandlers handlers);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    struct State;

  private:
    explicit Tray(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quillmoor_lib::shell
