// Prints the audio devices and the programs that hold audio sessions, as the session listing and the call
// detector see them: a quick look at what the recorder would notice on this machine.
#include "recorder_audio/audio_devices.hpp"
#include "recorder_audio/sessions.hpp"

#include <fmt/format.h>

int main() {
    recorder_audio::DeviceList devices = recorder_audio::list_audio_devices();
    fmt::print("microphones:\n");
    for (const auto& device : devices.inputs) {
        fmt::print("  {} ({})\n", device.name, device.id);
    }
    fmt::print("outputs:\n");
    for (const auto& device : devices.outputs) {
        fmt::print("  {} ({})\n", device.name, device.id);
    }
    fmt::print("microphone sessions:\n");
    if (auto sessions = recorder_audio::list_microphone_sessions(); !sessions) {
        fmt::print("  (the audio server does not answer)\n");
    } else {
        for (const auto& text : recorder_audio::describe_microphone_sessions(*sessions)) {
            fmt::print("  {}\n", text);
        }
    }
    fmt::print("render sessions: [{}]\n",
               recorder_audio::describe_render_sessions(recorder_audio::list_render_sessions()));
}
