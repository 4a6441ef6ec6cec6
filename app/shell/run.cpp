#include "shell/run.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <variant>

#include "shell/app_folders.hpp"
#include "shell/file_log.hpp"
#include "shell/single_instance.hpp"
#include "shell/web_windows.hpp"

namespace quillmoor_lib::shell {
namespace {

class Delegate final : public WebWindowsDelegate {
  public:
    void on_page_message(std::string_view, bool, std::string_view, PageReply reply) override {
        reply.reject("not ready");
    }
    void on_playback_request(SchemeRequest, SchemeResponder respond) override {
        respond(SchemeResponse{503, {{"Cache-Control", "no-store"}}, {}});
    }
    void open_external(std::string) override {}
};

}  // namespace

int run(int argc, char** argv) {
    auto runtime = private_runtime_folder();
    if (!runtime) {
        fmt::print(stderr, "Quillmoor: {}\n", runtime.error());
        return 1;
    }
    auto instance = acquire_single_instance(*runtime);
    if (!instance) {
        fmt::print(stderr, "Quillmoor: {}\n", instance.error());
        return 1;
    }
    if (std::holds_alternative<WokeRunningInstance>(*instance)) {
        return 0;
    }
    auto& lock = std::get<InstanceLock>(*instance);
    if (!gtk_init_check(&argc, &argv)) {
        fmt::print(stderr, "Quillmoor: no graphical session (DISPLAY is not set or cannot be opened)\n");
        return 1;
    }
    auto log_folder = resolve_app_folder(AppFolder::Log);
    if (!log_folder) {
        fmt::print(stderr, "Quillmoor: {}\n", log_folder.error());
        return 1;
    }
    auto log = start_file_log(FileLogConfig{*log_folder});
    if (!log) {
        fmt::print(stderr, "Quillmoor: {}\n", log.error());
        return 1;
    }
    Delegate delegate;
    WebWindows windows(embedded_page(), delegate);
    if (auto made = windows.create_app_windows(); !made) {
        fmt::print(stderr, "Quillmoor: {}\n", made.error());
        return 1;
    }
    windows.show_and_focus("main");
    struct Wake {
        InstanceLock* lock;
        WebWindows* windows;
    } wake{&lock, &windows};
    g_unix_fd_add(
        lock.listen_fd(), G_IO_IN,
        +[](int, GIOCondition, gpointer data) -> gboolean {
            auto* w = static_cast<Wake*>(data);
            if (w->lock->accept_wake_requests() > 0) {
                w->windows->show_and_focus("main");
            }
            return G_SOURCE_CONTINUE;
        },
        &wake);
    gtk_main();
    return 0;
}

}  // namespace quillmoor_lib::shell
