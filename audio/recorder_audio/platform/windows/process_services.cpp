/*
 * Wraps the Windows process queries that the session listing uses. `snapshot_processes` walks a
 * toolhelp snapshot into a map keyed by process id, holding each parent id and executable name.
 * The other two open the process through `ProcessHandle`, which closes the handle on every return
 * path, and return nothing when opening or querying fails.
 */
#include "recorder_audio/platform/windows/process_services.hpp"

#include "recorder_audio/platform/windows/windows_error.hpp"
#include "recorder_core/platform/windows/wide_text.hpp"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

namespace recorder_audio::platform::windows {
namespace {

constexpr DWORD image_name_units = 1024;

// An opened process, closed through `close_handle_logged` when it goes out of scope.
class ProcessHandle {
  public:
    // OpenProcess gives null on failure, which `get` exposes and every caller checks before use.
    explicit ProcessHandle(std::uint32_t pid)
        : handle_(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))) {}
    ~ProcessHandle() {
        if (handle_ != nullptr) {
            close_handle_logged(handle_);
        }
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

}  // namespace

platform::Result<std::map<std::uint32_t, platform::ProcessEntry>> snapshot_processes() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_error_failed());
    }
    std::map<std::uint32_t, platform::ProcessEntry> processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Bounded by the array, so a name without its terminator still stays inside the entry.
        std::wstring_view exe(entry.szExeFile, wcsnlen(entry.szExeFile, std::size(entry.szExeFile)));
        // A later entry for the same id replaces an earlier one.
        processes[entry.th32ProcessID] = {entry.th32ParentProcessID,
                                          recorder_core::platform::windows::from_wide(exe)};
    }
    close_handle_logged(snapshot);
    return processes;
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
    ProcessHandle process(pid);
    if (process.get() == nullptr) {
        return std::nullopt;
    }
    wchar_t path[image_name_units];
    // On entry, the capacity of `path` in characters; on return, the characters written without
    // the terminator, which is what the view below takes.
    DWORD length = image_name_units;
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &length)) {
        return std::nullopt;
    }
    return recorder_core::platform::windows::from_wide(std::wstring_view(path, length));
}

std::optional<std::uint64_t> process_creation_time(std::uint32_t pid) {
    ProcessHandle process(pid);
    if (process.get() == nullptr) {
        return std::nullopt;
    }
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
        return std::nullopt;
    }
    // The two 32-bit halves join into one count: high 0x1 and low 0x2 give 0x100000002.
    return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

}  // namespace recorder_audio::platform::windows
