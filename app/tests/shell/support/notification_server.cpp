/*
 * Serves org.freedesktop.Notifications on the session bus through a BusService, which hands each
 * method call to Internal::method with the NotificationServer as user data. Notify records summary
 * and body into shown_ and answers with the new count as the notification id. While holding_ is
 * set, Notify instead keeps the invocation in held_ without a reply. answer_held, which the
 * destructor also runs, replies 0 to each kept call.
 */
#include "support/notification_server.hpp"

#include <string_view>
#include <utility>

namespace testing_support {
namespace {

// Introspection data for four methods. The Notify argument list fixes the layout of its parameter
// tuple, in which children 3 and 4 are the summary and body strings.
constexpr const char* server_xml = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";

}  // namespace

struct NotificationServer::Internal {
    static void method(GDBusConnection*, const char*, const char*, const char*, const char* name,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* server = static_cast<NotificationServer*>(data);
        const std::string_view method(name);
        if (method == "Notify") {
            const char* summary = nullptr;
            const char* body = nullptr;
            // "&s" borrows the strings from `parameters` without copying; push_back copies them
            // into std::string while `parameters` is still alive.
            g_variant_get_child(parameters, 3, "&s", &summary);
            g_variant_get_child(parameters, 4, "&s", &body);
            server->shown_.push_back({summary, body});
            if (server->holding_) {
                // The call stays unanswered, so its caller waits until answer_held replies.
                server->held_.push_back(invocation);
                return;
            }
            // The id is the number of notifications recorded so far, so the first one gets 1; held
            // calls are counted too.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u)", static_cast<guint32>(server->shown_.size())));
        } else if (method == "GetCapabilities") {
            // Only "body" is announced as a capability; the array ends in nullptr, as "^as"
            // requires.
            const char* capabilities[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
        } else if (method == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
        } else {
            // CloseNotification, and any other method, gets an empty reply.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }
};

namespace {
// Only the method-call slot is filled; there is no property getter or setter.
const GDBusInterfaceVTable server_vtable{NotificationServer::Internal::method, nullptr, nullptr, {}};
}  // namespace

// Passes `this` as the data every method call receives.
NotificationServer::NotificationServer()
    : server_("org.freedesktop.Notifications", "/org/freedesktop/Notifications", server_xml, server_vtable,
              this) {}

NotificationServer::~NotificationServer() {
    // Replies to every call still held before server_, the last member, is destroyed.
    answer_held();
}

void NotificationServer::answer_held() {
    holding_ = false;
    // std::exchange empties held_ before the replies go out, so a second call sends nothing.
    for (GDBusMethodInvocation* invocation : std::exchange(held_, {})) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 0u));
    }
}

}  // namespace testing_support
