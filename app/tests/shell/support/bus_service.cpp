/*
 * Serves a test's D-Bus interface on a session-bus connection of its own. The constructor opens
 * that connection from the bus address, registers the XML's first interface at the path and asks
 * for the name. It then runs the GTK loop until the name-acquired callback sets owned_. The
 * destructor releases these in reverse order.
 */
#include "support/bus_service.hpp"

#include "support/gtk_loop.hpp"

namespace testing_support {

BusService::BusService(const char* name, const char* path, const char* node_xml,
                       const GDBusInterfaceVTable& vtable, gpointer data) {
    init_gtk();
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection built from the address is private to this object, so closing it in the
    // destructor leaves other session-bus connections open; the flags make it authenticate and
    // register with the bus.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    node_ = g_dbus_node_info_new_for_xml(node_xml, nullptr);
    registration_ =
        g_dbus_connection_register_object(bus_, path, node_->interfaces[0], &vtable, data, nullptr, nullptr);
    owner_id_ = g_bus_own_name_on_connection(
        bus_, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer owned) { *static_cast<bool*>(owned) = true; }, nullptr,
        &owned_, nullptr);
    run_until([this] { return owned_; });
}

BusService::~BusService() {
    g_bus_unown_name(owner_id_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

}  // namespace testing_support
