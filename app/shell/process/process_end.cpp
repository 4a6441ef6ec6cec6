#include "shell/process/process_end.hpp"

#include <gio/gio.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>

namespace quillmoor_lib::shell {

void flush_before_process_end() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(nullptr);
    // The program's one session bus connection, made by the tray at start-up (a start without a bus fails).
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus != nullptr) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
}

void end_process(int status) {
    flush_before_process_end();
    _exit(status);
}

}  // namespace quillmoor_lib::shell
