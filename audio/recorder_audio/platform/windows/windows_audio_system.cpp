#include "recorder_audio/platform/windows/windows_audio_system.hpp"

#include "recorder_audio/platform/windows/process_services.hpp"
#include "recorder_audio/platform/windows/wasapi_endpoints.hpp"
#include "recorder_audio/platform/windows/windows_error.hpp"

#include <objbase.h>

namespace recorder_audio::platform::windows {

platform::Result<void> WindowsAudioSystem::enter_thread() {
    // S_FALSE (already initialised on this thread) is a success and is paired with an uninitialise too; a
    // thread already in the single-threaded model fails here.
    HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(result)) {
        return std::unexpected(
            platform::PlatformError{static_cast<std::int32_t>(result), hresult_text(result)});
    }
    return {};
}

void WindowsAudioSystem::leave_thread() {
    CoUninitialize();
}

platform::Result<std::unique_ptr<platform::EndpointEnumerator>> WindowsAudioSystem::enumerator() {
    return create_endpoint_enumerator();
}

platform::Result<platform::ProcessSnapshot> WindowsAudioSystem::process_snapshot() {
    // One call gives every process here, so the snapshot is taken whole.
    auto processes = snapshot_processes();
    if (!processes) {
        return std::unexpected(processes.error());
    }
    return platform::ProcessSnapshot(std::move(*processes));
}

std::optional<std::string> WindowsAudioSystem::image_path(std::uint32_t pid) {
    return process_image_path(pid);
}

std::optional<std::uint64_t> WindowsAudioSystem::creation_time(std::uint32_t pid) {
    return process_creation_time(pid);
}

platform::Result<std::unique_ptr<platform::SessionWatch>> WindowsAudioSystem::watch_capture_sessions() {
    return std::unexpected(call_failed(E_NOTIMPL));
}

}  // namespace recorder_audio::platform::windows

namespace recorder_audio::platform {

std::shared_ptr<AudioSystem> create_platform_audio_system() {
    return std::make_shared<windows::WindowsAudioSystem>();
}

}  // namespace recorder_audio::platform
