/*
 * Lists the capture and render endpoints on a fresh thread that first enters the audio system and
 * leaves it afterwards. If the thread cannot enter, both lists stay empty. A direction whose
 * enumeration fails gives an empty list and a warning, and an endpoint without both an id and a
 * name is skipped silently.
 */
#include "recorder_audio/audio_devices.hpp"

#include "recorder_audio/fresh_thread.hpp"
#include "recorder_audio/log_targets.hpp"
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_core/base/logging.hpp"

namespace recorder_audio {
namespace {

using platform::Direction;

std::vector<AudioDevice> endpoint_list(platform::AudioSystem& system, Direction direction) {
    auto endpoints = platform::list_endpoints(system, direction);
    if (!endpoints) {
        recorder_core::base::logging::get(log_targets::capture)
            ->warn("cannot enumerate {} devices: {}", platform::direction_name(direction),
                   endpoints.error().description);
        return {};
    }
    std::vector<AudioDevice> devices;
    for (auto& endpoint : *endpoints) {
        auto id = endpoint->id();
        auto name = endpoint->friendly_name();
        if (id && name) {
            devices.push_back({std::move(*id), std::move(*name)});
        }
    }
    return devices;
}

}  // namespace

DeviceList list_audio_devices() {
    return list_audio_devices(*platform::default_audio_system());
}

DeviceList list_audio_devices(platform::AudioSystem& system) {
    return run_on_fresh_thread(
        [&] {
            DeviceList list;
            // On failure this returns before `leave_thread`, which is only called after a
            // successful enter.
            if (!system.enter_thread()) {
                return list;
            }
            list.inputs = endpoint_list(system, Direction::Capture);
            list.outputs = endpoint_list(system, Direction::Render);
            system.leave_thread();
            return list;
        },
        DeviceList{});
}

}  // namespace recorder_audio
