#include "recorder_audio/platform/windows/windows_error.hpp"

#include "recorder_audio/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/platform/windows/wide_text.hpp"

#include <audioclient.h>
#include <fmt/format.h>

namespace recorder_audio::platform::windows {

// A failed call keeps its HRESULT as the error's code, so the capture loop tells a lost device and an audio
// service that restarts (which invalidates every stream) by the platform's own codes.
static_assert(platform::device_invalidated == static_cast<std::int32_t>(AUDCLNT_E_DEVICE_INVALIDATED));
static_assert(platform::service_not_running == static_cast<std::int32_t>(AUDCLNT_E_SERVICE_NOT_RUNNING));

std::string hresult_text(HRESULT result) {
    std::string code = fmt::format("0x{:08X}", static_cast<std::uint32_t>(result));
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return code;
    }
    std::wstring_view message(buffer, length);
    // System messages end in a line break (and sometimes a blank); the text goes inside one log line.
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    std::string text = recorder_core::platform::windows::from_wide(message);
    LocalFree(buffer);
    return text.empty() ? code : fmt::format("{} ({})", text, code);
}

platform::PlatformError call_failed(HRESULT result) {
    return {static_cast<std::int32_t>(result), "Windows returned an error: " + hresult_text(result)};
}

platform::PlatformError last_error_failed() {
    return call_failed(HRESULT_FROM_WIN32(GetLastError()));
}

void close_handle_logged(HANDLE handle) {
    if (!CloseHandle(handle)) {
        recorder_core::base::logging::get(log_targets::sessions)
            ->debug("audio sessions: CloseHandle failed: {}",
                    hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    }
}

}  // namespace recorder_audio::platform::windows
