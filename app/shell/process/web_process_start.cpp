#include "shell/process/web_process_start.hpp"

#include <dlfcn.h>
#include <link.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/logging.hpp"

namespace {

using ReceiveMessage = ssize_t (*)(int, msghdr*, int);

// The library whose processes these are, as the dynamic linker knows it.
constexpr const char* engine_library = "libwebkit2gtk-4.1.so.0";

// Where one object (the program, a library) is mapped: from its first loaded segment to the end of its last.
struct Span {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;

    bool holds(const void* address) const {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        return at >= start && at < end;
    }
};

// The span of the object that holds `address`; empty when none does.
Span span_holding(const void* address) {
    struct Search {
        std::uintptr_t address;
        Span found;
    } search{reinterpret_cast<std::uintptr_t>(address), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& wanted = *static_cast<Search*>(data);
            Span span{std::numeric_limits<std::uintptr_t>::max(), 0};
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD) {
                    span.start = std::min<std::uintptr_t>(span.start, info->dlpi_addr + segment.p_vaddr);
                    span.end = std::max<std::uintptr_t>(span.end,
                                                        info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
                }
            }
            if (!span.holds(reinterpret_cast<const void*>(wanted.address))) {
                return 0;
            }
            wanted.found = span;
            return 1;
        },
        &search);
    return search.found;
}

struct Lookups {
    ReceiveMessage next_recvmsg = nullptr;
    // The C library's own: the libraries' calls go there, as they did before they passed through here. The
    // next one may be a sanitizer's, which would take a library's reads for this program's (the call now
    // comes from this file) and report the library's own buffers, which its suppressions leave out when the
    // library calls.
    ReceiveMessage system_recvmsg = nullptr;
    // Where the engine's library and this program are mapped. Every read of the process's sockets (the web
    // engine's messages, the display's, the sound server's) passes through here, so its caller is placed by
    // comparing addresses: asking the dynamic linker for the object of each caller took its lock and walked
    // its list of objects on every read, a cost of its own beside the recorder's levels.
    Span engine;
    Span program;
};

const Lookups& lookups() {
    static const Lookups found = [] {
        Lookups made;
        made.next_recvmsg = reinterpret_cast<ReceiveMessage>(dlsym(RTLD_NEXT, "recvmsg"));
        made.system_recvmsg = made.next_recvmsg;
        if (void* system = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD)) {
            if (void* own = dlsym(system, "recvmsg")) {
                made.system_recvmsg = reinterpret_cast<ReceiveMessage>(own);
            }
            dlclose(system);
        }
        made.program = span_holding(reinterpret_cast<const void*>(&lookups));
        if (void* engine = dlopen(engine_library, RTLD_LAZY | RTLD_NOLOAD)) {
            if (void* function = dlsym(engine, "webkit_web_view_new")) {
                made.engine = span_holding(function);
            }
            dlclose(engine);
        }
        return made;
    }();
    return found;
}

// Whether a read of the engine's that found its socket closed is its read of a new process's number.
bool is_process_number_read(int socket, const msghdr& message, std::size_t control_room) {
    int asks_for_credentials = 0;
    socklen_t size = sizeof asks_for_credentials;
    return message.msg_iovlen == 1 && message.msg_iov[0].iov_len == 1 &&
           control_room >= CMSG_SPACE(sizeof(ucred)) &&
           getsockopt(socket, SOL_SOCKET, SO_PASSCRED, &asks_for_credentials, &size) == 0 &&
           asks_for_credentials != 0;
}

// One byte from a process whose number no process can have: pid_t's largest value is far above the kernel's
// limit on process numbers.
ssize_t answer_no_process(msghdr& message, std::size_t control_room) {
    const ucred credentials{std::numeric_limits<pid_t>::max(), getuid(), getgid()};
    message.msg_controllen = control_room;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_CREDENTIALS;
    header->cmsg_len = CMSG_LEN(sizeof credentials);
    std::memcpy(CMSG_DATA(header), &credentials, sizeof credentials);
    message.msg_controllen = CMSG_SPACE(sizeof credentials);
    message.msg_flags = 0;
    static_cast<char*>(message.msg_iov[0].iov_base)[0] = 0;
    recorder_core::base::logging::get(quillmoor_lib::state::log_targets::app)
        ->warn("a web process ended before it had started; its windows take it for crashed");
    return 1;
}

}  // namespace

extern "C" ssize_t recvmsg(int socket, msghdr* message, int flags) {
    const void* caller = __builtin_return_address(0);
    if (lookups().program.holds(caller)) {
        return lookups().next_recvmsg(socket, message, flags);
    }
    const std::size_t control_room = message != nullptr ? message->msg_controllen : 0;
    const ssize_t received = lookups().system_recvmsg(socket, message, flags);
    if (received == 0 && message != nullptr && lookups().engine.holds(caller) &&
        is_process_number_read(socket, *message, control_room)) {
        return answer_no_process(*message, control_room);
    }
    return received;
}

namespace quillmoor_lib::shell {

void guard_web_process_starts() {
    lookups();
}

}  // namespace quillmoor_lib::shell
