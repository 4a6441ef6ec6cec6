/*
 * Plays the desktop side of the tray protocol over D-Bus: it exports a minimal
 * StatusNotifierWatcher whose method handler records each item that registers and the unique bus
 * name of its sender, while its properties report a host as present. Every query goes through
 * call(), addressed to that last sender, so an item must have registered before menu(), click()
 * and the others can reach it. call() starts an asynchronous D-Bus call and turns the GTK loop
 * until its callback fires, which lets an item in the same process answer. The public queries
 * build dbusmenu or StatusNotifierItem arguments and reduce the reply to data or to success.
 */
#include "support/tray_host.hpp"

#include "support/gtk_loop.hpp"

namespace testing_support {
namespace {

constexpr const char* watcher_xml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  </interface>
</node>)xml";

// Shared by call() and its completion callback: done ends the wait, and answer stays null when the
// call fails.
struct Pending {
    bool done = false;
    GVariant* answer = nullptr;
};

}  // namespace

struct TrayHost::Internal {
    static void method(GDBusConnection*, const char* sender, const char*, const char*, const char* name,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        // data is the TrayHost given to BusService as user data in the constructor.
        auto* host = static_cast<TrayHost*>(data);
        // Only item registration is recorded; RegisterStatusNotifierHost and any other method get
        // an empty reply.
        if (std::string_view(name) == "RegisterStatusNotifierItem") {
            const char* service = nullptr;
            // "(&s)" borrows the string from parameters, so it is copied into registered_ while
            // parameters still holds it.
            g_variant_get(parameters, "(&s)", &service);
            host->registered_.emplace_back(service);
            // A later registration replaces the owner, so calls always go to the item that
            // registered last.
            host->item_owner_ = sender;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                              GError**, gpointer) {
        if (std::string_view(name) == "ProtocolVersion") {
            return g_variant_new_int32(0);
        }
        if (std::string_view(name) == "IsStatusNotifierHostRegistered") {
            return g_variant_new_boolean(TRUE);
        }
        // Every other property, RegisteredStatusNotifierItems included, reads as an empty list,
        // not the recorded items.
        return g_variant_new_strv(nullptr, 0);
    }
};

namespace {
// No set_property handler is given, so every property is read-only.
const GDBusInterfaceVTable watcher_vtable{
    TrayHost::Internal::method, TrayHost::Internal::property, nullptr, {}};
}  // namespace

// this becomes the handlers' user data; watcher_ is the last member, so registered_ and
// item_owner_ already exist when it starts receiving calls.
TrayHost::TrayHost()
    : watcher_("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher_xml, watcher_vtable, this) {
}

GVariant* TrayHost::call(const char* path, const char* interface, const char* method, GVariant* parameters) {
    // The program answers from its UI thread, which on a loaded machine can be busy creating its windows for
    // several seconds: the bound only catches a program that never answers.
    constexpr int answer_bound_ms = 60'000;
    Pending pending;
    g_dbus_connection_call(
        watcher_.bus(), item_owner_.c_str(), path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, answer_bound_ms, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Pending*>(data);
            // The error is discarded, so a failed or timed-out call shows only as a null answer;
            // the reply belongs to whoever receives it from call().
            waiting->answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            waiting->done = true;
        },
        &pending);
    run_until([&] { return pending.done; });
    return pending.answer;
}

std::string TrayHost::item_property(const char* name) {
    // Properties.Get takes the interface name and the property name and replies with one variant,
    // read below as "(v)".
    GVariant* answer = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    // A failed call yields a marker text rather than an empty string, so a test's expectation
    // shows the failure.
    if (answer == nullptr) {
        return "(failed)";
    }
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    // FALSE leaves out type annotations: an int32 zero prints as 0, a string as 'Active' in single
    // quotes.
    char* text = g_variant_print(value, FALSE);
    std::string printed = text;
    g_free(text);
    g_variant_unref(value);
    g_variant_unref(answer);
    return printed;
}

std::vector<TrayHost::Entry> TrayHost::menu() {
    std::vector<Entry> entries;
    // GetLayout from root id 0 with depth -1 (the whole tree) and an empty filter, which asks for
    // every property.
    GVariant* answer = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (answer == nullptr) {
        return entries;
    }
    guint revision = 0;
    GVariant* layout = nullptr;
    // The reply is (revision, layout); a layout is (id, properties, children), so index 2 below is
    // the children array.
    g_variant_get(answer, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    // Only the root's direct children are read; submenus are not descended into.
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        // When an item omits them, label and type stay empty and enabled stays true.
        Entry entry{0, {}, {}, true};
        GVariant* properties = nullptr;
        // nullptr for the av skips each child's own children.
        g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
        const char* text = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &text)) {
            entry.label = text;
        }
        if (g_variant_lookup(properties, "type", "&s", &text)) {
            entry.type = text;
        }
        gboolean enabled = TRUE;
        if (g_variant_lookup(properties, "enabled", "b", &enabled)) {
            entry.enabled = enabled;
        }
        entries.push_back(entry);
        // Each get_child_value, get_variant and "@" extraction gave a reference, released once the
        // entry is copied out.
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(answer);
    return entries;
}

bool TrayHost::click(int id) {
    // Event takes the id, the event name, an int32 zero as data and a zero timestamp; true means
    // only that the item replied.
    GVariant* answer = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (answer != nullptr) {
        g_variant_unref(answer);
    }
    return answer != nullptr;
}

bool TrayHost::activate() {
    // Activate at screen position (0, 0); the result, like click(), only tells whether a reply
    // came.
    GVariant* answer =
        call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
    if (answer != nullptr) {
        g_variant_unref(answer);
    }
    return answer != nullptr;
}

bool TrayHost::context_menu() {
    GVariant* answer =
        call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 0, 0));
    if (answer != nullptr) {
        g_variant_unref(answer);
    }
    return answer != nullptr;
}

}  // namespace testing_support
