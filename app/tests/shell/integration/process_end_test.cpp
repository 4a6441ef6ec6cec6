// Ending the process right after answering a D-Bus call, as the tray's "Beenden" does: the answer is only
// queued when the handler returns, so the caller gets it only if the end waits for the queue. The answer is
// large, so that it takes many writes to leave and an end that does not wait cuts it off.
#include "shell/process/process_end.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr const char* bus_name = "eu.tarnwick.quillmoor.ProcessEndTest";
constexpr const char* object_path = "/eu/tarnwick/quillmoor/ProcessEndTest";
constexpr const char* interface_xml = R"(<node><interface name="eu.tarnwick.quillmoor.ProcessEndTest">
  <method name="End"><arg type="s" direction="out"/></method>
</interface></node>)";

const std::string large_answer(8 << 20, 'a');

void answer_and_end(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", large_answer.c_str()));
    quillmoor_lib::shell::end_process(0);
}

// The child: owns the name and answers "End" by ending the process.
[[noreturn]] void serve_end() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    const GDBusInterfaceVTable vtable{answer_and_end, nullptr, nullptr, {}};
    if (bus == nullptr || node == nullptr ||
        g_dbus_connection_register_object(bus, object_path, node->interfaces[0], &vtable, nullptr, nullptr,
                                          nullptr) == 0) {
        _exit(2);
    }
    g_bus_own_name_on_connection(bus, bus_name, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                 nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    _exit(3);
}

bool has_owner(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", bus_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

}  // namespace

TEST(ProcessEnd, ACallAnsweredJustBeforeTheEndReachesItsCaller) {
    // Forked before this process touches GLib's bus, whose threads a child would not have.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        serve_end();
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!has_owner(bus) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(has_owner(bus)) << "the child never owned its name";

    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, bus_name, object_path, bus_name, "End", nullptr,
                                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    std::string answer;
    if (reply != nullptr) {
        const char* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        answer = text;
        g_variant_unref(reply);
    } else {
        answer = std::string("error: ") + error->message;
        g_error_free(error);
    }
    EXPECT_TRUE(answer == large_answer) << answer.substr(0, 200);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    g_object_unref(bus);
}
