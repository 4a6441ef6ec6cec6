#pragma once
// How a failed call of the desktop platform is described in errors and log records.
#include "recorder_audio/platform/audio_system.hpp"

#include <windows.h>

#include <string>

namespace recorder_audio::platform::windows {

// The system's message text for `result` followed by "(0x" and eight upper-case hex digits ")"; only the
// code when the system has no text for it.
std::string hresult_text(HRESULT result);

// "Windows returned an error: {}" with the text above; the code is kept so that the capture loop can tell a
// lost device.
platform::PlatformError call_failed(HRESULT result);

// The same for a call that reports through the thread's last error.
platform::PlatformError last_error_failed();

// Closes a handle; a failure is only logged (Debug, sessions target) since nothing can be done about it.
void close_handle_logged(HANDLE handle);

}  // namespace recorder_audio::platform::windows
