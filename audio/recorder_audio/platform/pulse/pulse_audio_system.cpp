/*
 * Implements the platform audio system over a PulseAudio server, sharing one Connection among the
 * enumerator, every endpoint, capture streams and the session watch. Enumeration lists sinks or
 * sources, drops monitor sources, and wraps each remaining device as an endpoint. A sink records
 * through its monitor source and a source records itself. Sessions are rebuilt from the server's
 * playback or record streams, grouped by process id per device index. Process lookups go to /proc.
 */
#include "recorder_audio/platform/pulse/pulse_audio_system.hpp"

#include "recorder_audio/platform/pulse/proc_processes.hpp"
#include "recorder_audio/platform/pulse/pulse_capture_stream.hpp"
#include "recorder_audio/platform/pulse/pulse_session_watch.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>
#include <utility>

namespace recorder_audio::platform::pulse {
namespace {

using platform::Direction;

// What is kept of a sink or source from its info record.
struct Device {
    Direction direction = Direction::Capture;
    // The server's index of the device, which streams name as their device; sessions() matches on
    // it.
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    StreamFormat format;
    std::string capture_source;  // the source to record: the source itself, or the sink's monitor
    bool phone_role = false;     // "phone" is among its intended roles
    bool is_monitor = false;
};

bool has_phone_role(const pa_proplist* properties) {
    // The roles property is a whitespace-separated word list. A missing property reads as empty,
    // giving false. Words are compared whole, so "video phone" matches but "headphone" does not.
    const char* roles = pa_proplist_gets(properties, PA_PROP_DEVICE_INTENDED_ROLES);
    std::istringstream words(roles ? roles : "");
    std::string word;
    while (words >> word) {
        if (word == "phone") {
            return true;
        }
    }
    return false;
}

Device from_sink(const pa_sink_info& info) {
    // For a sink, capture_source is its monitor source name, so recording a render endpoint
    // records what it plays. A sink is never marked as a monitor.
    return {Direction::Render,
            info.index,
            info.name ? info.name : "",
            info.description ? info.description : "",
            {info.sample_spec.rate, info.sample_spec.channels},
            info.monitor_source_name ? info.monitor_source_name : "",
            has_phone_role(info.proplist),
            false};
}

Device from_source(const pa_source_info& info) {
    // A source that monitors a sink has a valid monitor_of_sink index and is flagged, so
    // endpoints_of drops it.
    return {Direction::Capture,
            info.index,
            info.name ? info.name : "",
            info.description ? info.description : "",
            {info.sample_spec.rate, info.sample_spec.channels},
            info.name ? info.name : "",
            has_phone_role(info.proplist),
            info.monitor_of_sink != PA_INVALID_INDEX};
}

// One stream on a device, as the sessions need it.
struct Stream {
    std::uint32_t device_index = 0;
    std::uint32_t pid = 0;  // 0 for streams of the server itself (modules), like the system sounds session
    bool corked = false;
};

template <typename Info>
Stream stream_of(const Info& info, std::uint32_t device_index) {
    // A corked stream is paused and counts as inactive.
    Stream stream{device_index, 0, info.corked != 0};
    if (const char* pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
        // A missing or unparsable process id leaves pid at 0, since from_chars leaves its target
        // untouched on failure.
        std::from_chars(pid, pid + std::strlen(pid), stream.pid);
    }
    return stream;
}

ListQuery<pa_sink_info, Device> sinks() {
    return {
        [](pa_context* c, pa_sink_info_cb_t cb, void* u) { return pa_context_get_sink_info_list(c, cb, u); },
        from_sink};
}

ListQuery<pa_source_info, Device> sources() {
    return {[](pa_context* c, pa_source_info_cb_t cb, void* u) {
                return pa_context_get_source_info_list(c, cb, u);
            },
            from_source};
}

ListQuery<pa_sink_input_info, Stream> playback_streams() {
    return {[](pa_context* c, pa_sink_input_info_cb_t cb, void* u) {
                return pa_context_get_sink_input_info_list(c, cb, u);
            },
            [](const pa_sink_input_info& info) { return stream_of(info, info.sink); }};
}

ListQuery<pa_source_output_info, Stream> record_streams() {
    return {[](pa_context* c, pa_source_output_info_cb_t cb, void* u) {
                return pa_context_get_source_output_info_list(c, cb, u);
            },
            [](const pa_source_output_info& info) { return stream_of(info, info.source); }};
}

// The endpoints among the devices: the sources that are not monitors, every sink.
std::vector<Device> endpoints_of(std::vector<Device> devices) {
    std::erase_if(devices, [](const Device& device) { return device.is_monitor; });
    return devices;
}

Result<std::vector<Device>> list_devices(Connection& connection, Direction direction) {
    // query returns one list per query passed, so element 0 holds the devices.
    auto devices = direction == Direction::Render ? connection.query(sinks()) : connection.query(sources());
    if (!devices) {
        return std::unexpected(devices.error());
    }
    return endpoints_of(std::move(std::get<0>(*devices)));
}

Result<std::vector<Stream>> list_streams(Connection& connection, Direction direction) {
    auto streams = direction == Direction::Render ? connection.query(playback_streams())
                                                  : connection.query(record_streams());
    if (!streams) {
        return std::unexpected(streams.error());
    }
    return std::move(std::get<0>(*streams));
}

// The endpoints of `direction` with the streams of that direction, asked for together: a session listing
// costs one round trip to the server.
struct Listing {
    std::vector<Device> devices;
    std::shared_ptr<const std::vector<Stream>> streams;
};

Result<Listing> list_devices_and_streams(Connection& connection, Direction direction) {
    auto both = direction == Direction::Render ? connection.query(sinks(), playback_streams())
                                               : connection.query(sources(), record_streams());
    if (!both) {
        return std::unexpected(both.error());
    }
    auto& [devices, streams] = *both;
    // The streams go into one shared immutable vector that every endpoint of this listing points
    // at, instead of being copied per endpoint.
    return Listing{endpoints_of(std::move(devices)),
                   std::make_shared<const std::vector<Stream>>(std::move(streams))};
}

class PulseEndpoint final : public platform::Endpoint {
  public:
    // `listed`: the streams sent with the device list this endpoint came from, which answer its first
    // `sessions`, as the server had them a moment before; later calls ask the server.
    PulseEndpoint(std::shared_ptr<Connection> connection, Device device,
                  std::shared_ptr<const std::vector<Stream>> listed = nullptr)
        : connection_(std::move(connection)), device_(std::move(device)), listed_(std::move(listed)) {}

    Result<std::string> id() override { return device_.name; }
    Result<std::string> friendly_name() override { return device_.description; }
    Result<Direction> direction() override { return device_.direction; }
    Result<StreamFormat> mix_format() override { return device_.format; }

    Result<std::unique_ptr<platform::CaptureStream>> open_capture(StreamFormat format) override {
        return PulseCaptureStream::open(connection_, device_.capture_source, format);
    }

    Result<std::vector<platform::SessionState>> sessions() override {
        // The listed streams answer only the first call: exchange clears listed_, so any later
        // call asks the server again.
        auto streams = listed_ ? Result<std::vector<Stream>>(*std::exchange(listed_, nullptr))
                               : list_streams(*connection_, device_.direction);
        if (!streams) {
            return std::unexpected(streams.error());
        }
        // A process holds one session per endpoint, however many streams it opened there.
        std::vector<platform::SessionState> sessions;
        // Streams of other devices are skipped. Streams of one pid merge into a single session
        // that is active if any of them is uncorked; for example, pid 42 with one corked and one
        // running stream gives one active session. All server-owned streams (pid 0) also form one
        // session.
        for (const Stream& stream : *streams) {
            if (stream.device_index != device_.index) {
                continue;
            }
            auto same = std::ranges::find(sessions, stream.pid, &platform::SessionState::pid);
            if (same == sessions.end()) {
                sessions.push_back({stream.pid, !stream.corked});
            } else {
                same->active = same->active || !stream.corked;
            }
        }
        return sessions;
    }

  private:
    std::shared_ptr<Connection> connection_;
    Device device_;
    std::shared_ptr<const std::vector<Stream>> listed_;
};

class PulseEnumerator final : public platform::EndpointEnumerator {
  public:
    explicit PulseEnumerator(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

    // The streams come with the devices, since a listing of the sessions asks each endpoint for its own.
    Result<std::vector<std::unique_ptr<platform::Endpoint>>> endpoints(Direction direction) override {
        auto listing = list_devices_and_streams(*connection_, direction);
        if (!listing) {
            return std::unexpected(listing.error());
        }
        std::vector<std::unique_ptr<platform::Endpoint>> endpoints;
        for (auto& device : listing->devices) {
            endpoints.push_back(
                std::make_unique<PulseEndpoint>(connection_, std::move(device), listing->streams));
        }
        return endpoints;
    }

    // The device meant for calls: one whose intended roles include "phone" (the server's default first),
    // else the server's default.
    Result<std::unique_ptr<platform::Endpoint>> default_endpoint(Direction direction) override {
        // The server defaults are read before the device list, and a failure of either fails the
        // whole call.
        auto defaults = connection_->server_defaults();
        if (!defaults) {
            return std::unexpected(defaults.error());
        }
        auto devices = list_devices(*connection_, direction);
        if (!devices) {
            return std::unexpected(devices.error());
        }
        const std::string& default_name =
            direction == Direction::Render ? defaults->sink_name : defaults->source_name;
        auto is_default = [&](const Device& d) { return d.name == default_name; };
        auto chosen =
            std::ranges::find_if(*devices, [&](const Device& d) { return d.phone_role && is_default(d); });
        if (chosen == devices->end()) {
            // With no phone device that is also the default, the first phone device in list order
            // wins. For example, with default A lacking the role and B having it, B is chosen over
            // A.
            chosen = std::ranges::find_if(*devices, &Device::phone_role);
        }
        if (chosen == devices->end()) {
            chosen = std::ranges::find_if(*devices, is_default);
        }
        if (chosen == devices->end()) {
            // Reached only when no device has the phone role and none carries the default name.
            return std::unexpected(pulse_error(PA_ERR_NOENTITY));
        }
        return std::make_unique<PulseEndpoint>(connection_, std::move(*chosen));
    }

    Result<std::unique_ptr<platform::Endpoint>> endpoint(const std::string& id) override {
        // Capture devices are searched before render devices. A failure listing either direction
        // fails the lookup, even if the other would have matched.
        for (Direction direction : {Direction::Capture, Direction::Render}) {
            auto devices = list_devices(*connection_, direction);
            if (!devices) {
                return std::unexpected(devices.error());
            }
            // Monitor sources were dropped from the list, so a monitor's name is never found here.
            auto found = std::ranges::find(*devices, id, &Device::name);
            if (found != devices->end()) {
                return std::make_unique<PulseEndpoint>(connection_, std::move(*found));
            }
        }
        return std::unexpected(pulse_error(PA_ERR_NOENTITY));
    }

  private:
    std::shared_ptr<Connection> connection_;
};

}  // namespace

PulseAudioSystem::PulseAudioSystem() : connection_(std::make_shared<Connection>()) {}

Result<std::unique_ptr<platform::EndpointEnumerator>> PulseAudioSystem::enumerator() {
    // Runs a no-op under the connection's lock, so any error with_lock reports surfaces here,
    // before an enumerator is handed out.
    if (auto reached = connection_->with_lock([](pa_context*) -> Result<void> { return {}; }); !reached) {
        return std::unexpected(reached.error());
    }
    return std::make_unique<PulseEnumerator>(connection_);
}

Result<platform::ProcessSnapshot> PulseAudioSystem::process_snapshot() {
    return proc_snapshot();
}

std::optional<std::string> PulseAudioSystem::image_path(std::uint32_t pid) {
    return proc_image_path(pid);
}

std::optional<std::uint64_t> PulseAudioSystem::creation_time(std::uint32_t pid) {
    return proc_start_time(pid);
}

Result<std::unique_ptr<platform::SessionWatch>> PulseAudioSystem::watch_capture_sessions() {
    // Every watch shares this system's connection.
    return watch_record_streams(connection_);
}

}  // namespace recorder_audio::platform::pulse

namespace recorder_audio::platform {

std::shared_ptr<AudioSystem> create_platform_audio_system() {
    // On this platform the factory always builds the PulseAudio system, with a fresh connection
    // each call.
    return std::make_shared<pulse::PulseAudioSystem>();
}

}  // namespace recorder_audio::platform
