/*
 * Exports the tray icon as a StatusNotifierItem object on the session bus, with a dbusmenu server
 * at `menu_path`, and registers it with whichever process owns the watcher name. `build` makes one
 * `State` holding every bus handle, and its address is the user data of the item's vtable, the
 * menu items' signals, the name watch and the asynchronous menu check, so it must outlive them
 * all. Registration runs as a chain: the watcher appears, the menu's object is asked for its
 * `Version` property, asked again every 20 ms while it is not exported yet, and then
 * `RegisterStatusNotifierItem` is sent with the item's bus name.
 */
#include "shell/tray.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <array>

namespace quillmoor_lib::shell {
namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// `build` parses this and exports only its first interface, so the item answers just the
// properties and methods named here.
constexpr const char* item_interface = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// `build` hands `id` to the `menu_item` handler; an entry without a label gets no id and no
// signal.
struct MenuEntry {
    const char* id;
    const char* label;  // null: a separator
};

// `build` numbers the items 1 to 4 in this order; the separator takes a number too.
constexpr std::array<MenuEntry, 4> menu_entries{{
    {"open", "Öffnen"},
    {"record", "Aufnahme manuell starten"},
    {"separator", nullptr},
    {"quit", "Beenden"},
}};

}  // namespace

struct Tray::State {
    TrayHandlers handlers;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::string bus_name;
    guint registration = 0;
    guint owned_name = 0;
    guint watch = 0;
    DbusmenuServer* menu = nullptr;
    DbusmenuMenuitem* root = nullptr;
    std::string watcher_owner;            // the tray host the item registers with
    GCancellable* cancellable = nullptr;  // ends a pending check of the menu's object
    guint menu_check_retry = 0;

    // The pending menu check is cancelled first, so its callback returns on the cancelled error
    // without touching this freed `State`. The retry timeout is removed so it never fires on it,
    // and the bus is released last because unregistering the object still uses it.
    ~State() {
        if (cancellable != nullptr) {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        }
        if (menu_check_retry != 0) {
            g_source_remove(menu_check_retry);
        }
        if (watch != 0) {
            g_bus_unwatch_name(watch);
        }
        if (owned_name != 0) {
            g_bus_unown_name(owned_name);
        }
        if (registration != 0) {
            g_dbus_connection_unregister_object(bus, registration);
        }
        if (menu != nullptr) {
            g_object_unref(menu);
        }
        if (root != nullptr) {
            g_object_unref(root);
        }
        if (node != nullptr) {
            g_dbus_node_info_unref(node);
        }
        if (bus != nullptr) {
            g_object_unref(bus);
        }
    }
};

namespace {

// Every property is a constant. For `ToolTip` the null array argument gives an empty pixmap list
// beside an empty icon name and an empty description.
GVariant* item_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                        gpointer) {
    const std::string_view property(name);
    if (property == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (property == "Id") {
        return g_variant_new_string("main");
    }
    if (property == "Title") {
        return g_variant_new_string("Quillmoor");
    }
    if (property == "Status") {
        return g_variant_new_string("Active");
    }
    if (property == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (property == "IconName") {
        return g_variant_new_string("audio-input-microphone");
    }
    if (property == "ToolTip") {
        return g_variant_new("(sa(iiay)ss)", "", nullptr, "Quillmoor", "");
    }
    if (property == "ItemIsMenu") {
        return g_variant_new_boolean(FALSE);  // a left click activates; only the right click opens the menu
    }
    if (property == "Menu") {
        return g_variant_new_object_path(menu_path);
    }
    return nullptr;
}

// The empty reply goes out before the handler runs, so the caller is not kept waiting on it. Only
// `Activate` reaches a handler; `SecondaryActivate`, `ContextMenu` and `Scroll` are answered and
// otherwise ignored.
void item_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<Tray::State*>(data);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::string_view(method) == "Activate" && state->handlers.activated) {
        state->handlers.activated();
    }
}

// There is no setter, which matches the read-only access of every property in `item_interface`.
const GDBusInterfaceVTable item_vtable{item_method, item_property, nullptr, {}};

// A tray host may ask for the menu as soon as the item registers, but the menu server exports its object only
// once its own request for the bus completes on the main loop. So the item registers once the menu's object
// answers on the bus; "no such object" is the only answer that means it is not there yet.
void register_once_the_menu_answers(Tray::State* state);

// Any outcome other than cancellation or the two "not there" errors, an answer or any other error,
// counts as the menu being in place and goes on to register.
void on_menu_answered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (answer != nullptr) {
        g_variant_unref(answer);
    }
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool not_exported_yet =
        error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT));
    if (error != nullptr) {
        g_error_free(error);
    }
    // This must come before `data` is used: after a cancel the `State` may already be destroyed.
    if (cancelled) {
        return;  // the tray is gone
    }
    auto* state = static_cast<Tray::State*>(data);
    if (not_exported_yet) {
        // The source id is kept so the destructor can remove the timeout and
        // `register_with_watcher` does not start a second check while one is waiting.
        state->menu_check_retry = g_timeout_add(
            20,
            +[](gpointer data) -> gboolean {
                auto* state = static_cast<Tray::State*>(data);
                state->menu_check_retry = 0;
                register_once_the_menu_answers(state);
                return G_SOURCE_REMOVE;
            },
            state);
        return;
    }
    // Sent to the owner `register_with_watcher` recorded, with no callback and no cancellable, so
    // a refusal by the host goes unnoticed.
    g_dbus_connection_call(state->bus, state->watcher_owner.c_str(), "/StatusNotifierWatcher", watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", state->bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Asks this connection's own unique name, so the answer comes from the menu server in this
// process; `state->cancellable` lets the destructor end the call.
void register_once_the_menu_answers(Tray::State* state) {
    g_dbus_connection_call(state->bus, g_dbus_connection_get_unique_name(state->bus), menu_path,
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable, on_menu_answered, state);
}

// Runs each time the watcher name gains an owner; recording `owner` before checking the retry lets
// a waiting retry register with the newest host.
void register_with_watcher(GDBusConnection*, const char*, const char* owner, gpointer data) {
    auto* state = static_cast<Tray::State*>(data);
    state->watcher_owner = owner;
    if (state->menu_check_retry == 0) {
        register_once_the_menu_answers(state);
    }
}

void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* state = static_cast<Tray::State*>(data);
    // The id is the string literal `build` attached; the separator has none, so it is skipped.
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quillmoor-id"));
    if (id != nullptr && state->handlers.menu_item) {
        state->handlers.menu_item(id);
    }
}

}  // namespace

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}
Tray::~Tray() = default;

// Each early return destroys `state`, whose destructor releases whatever was made so far.
std::expected<std::unique_ptr<Tray>, std::string> Tray::build(TrayHandlers handlers) {
    auto state = std::make_unique<State>();
    state->handlers = std::move(handlers);
    state->cancellable = g_cancellable_new();
    GError* error = nullptr;
    state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (state->bus == nullptr) {
        std::string text = fmt::format("could not reach the session bus: {}", error->message);
        g_error_free(error);
        return std::unexpected(std::move(text));
    }
    state->node = g_dbus_node_info_new_for_xml(item_interface, &error);
    if (state->node == nullptr) {
        std::string text = fmt::format("could not describe the tray item: {}", error->message);
        g_error_free(error);
        return std::unexpected(std::move(text));
    }

    state->root = dbusmenu_menuitem_new();
    // Items get fixed ids 1 to 4, one per entry of `menu_entries`.
    int number = 1;
    for (const auto& entry : menu_entries) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(number++);
        if (entry.label == nullptr) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label);
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
            // The id points at a string literal that lives as long as the program, so no destroy
            // function is needed.
            g_object_set_data(G_OBJECT(item), "quillmoor-id", const_cast<char*>(entry.id));
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                             state.get());
        }
        dbusmenu_menuitem_child_append(state->root, item);
        // After the append the local reference is dropped, leaving the root as the item's owner.
        g_object_unref(item);
    }
    state->menu = dbusmenu_server_new(menu_path);
    dbusmenu_server_set_root(state->menu, state->root);

    // `state.get()` stays valid after the `unique_ptr` moves into the `Tray`, because a move does
    // not move the `State` object itself.
    state->registration = g_dbus_connection_register_object(state->bus, item_path, state->node->interfaces[0],
                                                            &item_vtable, state.get(), nullptr, &error);
    if (state->registration == 0) {
        std::string text = fmt::format("could not export the tray item: {}", error->message);
        g_error_free(error);
        return std::unexpected(std::move(text));
    }
    // With process id 4242 this gives "org.kde.StatusNotifierItem-4242-1", which is also the name
    // sent to the watcher. The name is owned without callbacks, so failing to get it is not
    // reported.
    state->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
    state->owned_name = g_bus_own_name_on_connection(
        state->bus, state->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    // Registers now when a tray host is there, and again whenever one (re)appears.
    state->watch = g_bus_watch_name_on_connection(state->bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  register_with_watcher, nullptr, state.get(), nullptr);
    // The `State` keeps its address through this move, so every pointer handed to the bus and the
    // menu stays valid for the `Tray`'s life.
    return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

}  // namespace quillmoor_lib::shell
