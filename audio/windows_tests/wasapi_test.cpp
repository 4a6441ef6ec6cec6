// The Windows back-end against a real audio system and the real process services: devices, captures of the
// default and of an explicitly chosen microphone, and what the process services know of this process.
#include "recorder_audio/audio_devices.hpp"
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_audio/platform/windows/windows_error.hpp"
#include "recorder_audio/sessions.hpp"
#include "recorder_core/base/ascii_case.hpp"
#include "recorder_core/base/logging.hpp"
#include "support/capture_sink.hpp"

#include <audioclient.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace recorder_audio;
using namespace std::chrono_literals;

// What a consumer received. The channel count is set once the start reported it (until then every call
// counts as whole frames).
struct Counted {
    // Atomic because the consumer runs on the capture thread while the test reads it.
    std::atomic<std::size_t> calls = 0;
    // Stays 1 until the start returns, so packets before that pass as whole frames whenever they
    // are non-empty.
    std::atomic<std::uint16_t> channels = 1;
    std::atomic<bool> whole_frames = true;

    Consumer consumer() {
        return [this](std::span<const float> received) {
            ++calls;
            // An empty packet also counts as not whole frames.
            if (received.empty() || received.size() % channels != 0) {
                whole_frames = false;
            }
        };
    }
};

std::optional<AudioDevice> device_named(const std::vector<AudioDevice>& devices, std::string_view name) {
    // Exact, case-sensitive name match, first device wins.
    auto found = std::ranges::find(devices, name, &AudioDevice::name);
    return found == devices.end() ? std::nullopt : std::optional(*found);
}

std::string own_exe_name() {
    wchar_t path[1024];
    DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    std::wstring_view view(path, length);
    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, keeping the whole
    // path.
    view = view.substr(view.find_last_of(L'\\') + 1);
    return std::string(view.begin(), view.end());  // ASCII
}

TEST(Wasapi, ListsTheDevicesOfTheSoundServer) {
    DeviceList devices = list_audio_devices();
    EXPECT_TRUE(device_named(devices.inputs, "Microphone"));
    EXPECT_TRUE(device_named(devices.outputs, "Speakers"));
    EXPECT_TRUE(device_named(devices.outputs, "Headset"));
    for (const auto& device : devices.inputs) {
        EXPECT_FALSE(device.id.empty());
    }
}

// Waits until the consumer was called at least once (the sound server takes a moment to deliver the first
// packet), at most 5 s.
bool wait_for_samples(const Counted& counted) {
    // 100 tries × 50 ms = 5 s.
    for (int i = 0; i < 100 && counted.calls == 0; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    return counted.calls > 0;
}

TEST(Wasapi, CapturesTheDefaultMicrophone) {
    Counted counted;
    auto source = microphone_source(std::nullopt);
    // The sink is set up before start, so it records the opening line and the statistics line
    // written at stop.
    testing_support::CaptureSink log;
    auto started = source->start(counted.consumer());
    ASSERT_TRUE(started) << started.error().display();
    // The frame check uses the started channel count from here on.
    counted.channels = started->channels;
    EXPECT_GT(started->sample_rate, 0u);
    EXPECT_TRUE(wait_for_samples(counted));
    EXPECT_EQ(source->failure(), std::nullopt);
    source->stop();

    EXPECT_TRUE(counted.whole_frames.load());
    auto opened = log.messages("recorder_audio::windows::capture", spdlog::level::info);
    // Exactly one opening record for one start.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with("WASAPI capture 'mic' opened: ")) << opened[0];
    EXPECT_TRUE(opened[0].ends_with(
        fmt::format(", communications default), {} Hz, {} ch", started->sample_rate, started->channels)))
        << opened[0];
    auto stats = log.messages("recorder_audio::stats", spdlog::level::info);
    ASSERT_EQ(stats.size(), 1u) << "one statistics line when the capture ends";
    EXPECT_TRUE(stats[0].starts_with("capture 'mic' last 10 s: packets=")) << stats[0];
}

TEST(Wasapi, ExplicitCaptureIdGivenToTheOutputSourceIsCapturedDirectly) {
    auto microphone = device_named(list_audio_devices().inputs, "Microphone");
    ASSERT_TRUE(microphone);
    Counted counted;
    // A capture device's id given to the output source is opened as that device, logged as
    // "explicit id", rather than through loopback.
    auto source = output_source(microphone->id);
    testing_support::CaptureSink log;
    auto started = source->start(counted.consumer());
    ASSERT_TRUE(started) << started.error().display();
    counted.channels = started->channels;
    EXPECT_TRUE(wait_for_samples(counted));
    source->stop();
    EXPECT_TRUE(counted.whole_frames.load());
    auto opened = log.messages("recorder_audio::windows::capture", spdlog::level::info);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0],
              fmt::format("WASAPI capture 'out' opened: Microphone ({}, explicit id), {} Hz, {} ch",
                          microphone->id, started->sample_rate, started->channels));
}

TEST(Wasapi, ProcessServicesKnowThisProcess) {
    auto system = platform::default_audio_system();
    auto pid = static_cast<std::uint32_t>(GetCurrentProcessId());
    auto snapshot = system->process_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().description;
    const platform::ProcessEntry* own = snapshot->find(pid);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(recorder_core::base::ascii_iequals(own->exe_name, own_exe_name())) << own->exe_name;

    auto path = system->image_path(pid);
    ASSERT_TRUE(path);
    EXPECT_TRUE(recorder_core::base::ascii_lower(*path).ends_with(
        "\\" + recorder_core::base::ascii_lower(own_exe_name())))
        << *path;

    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    auto created = system->creation_time(pid);
    ASSERT_TRUE(created);
    // FILETIME's two halves form one 64-bit count, in the unit creation_time is compared in. A
    // process cannot have been created after now.
    EXPECT_LE(*created, (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
    EXPECT_GT(*created, 0u);

    EXPECT_EQ(system->image_path(0xFFFFFFF0u), std::nullopt) << "a process that does not exist";
    EXPECT_EQ(system->creation_time(0xFFFFFFF0u), std::nullopt);
}

TEST(Wasapi, ThreadInTheSingleThreadedModelListsNoSessions) {
    testing_support::CaptureSink log;
    std::vector<AudioSession> sessions{{"sentinel.exe", 1, 1, true}};
    std::thread([&] {
        // The thread joins the single-threaded apartment before the listing tries its own
        // initialisation.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // value() requires a list rather than nullopt. Replacing the sentinel with an empty list
        // shows the listing ran and found nothing.
        sessions = list_microphone_sessions().value();
        CoUninitialize();
    }).join();
    EXPECT_TRUE(sessions.empty());
    auto debug = log.messages("recorder_audio::windows::sessions", spdlog::level::debug);
    ASSERT_EQ(debug.size(), 1u);
    // The code alone, or behind the system's message text when it has one.
    const std::string prefix = "mic sessions: COM initialisation failed: ";
    EXPECT_TRUE(debug[0] == prefix + "0x80010106" ||
                (debug[0].starts_with(prefix) && debug[0].ends_with(" (0x80010106)")))
        << debug[0];
}

// A restart of the audio service fails every stream with one of these codes; the capture loop treats both as
// an invalidation, and waits for the service to answer again before its reopen.
TEST(Wasapi, TheCodesOfALostDeviceAndOfALostServiceReachTheCaptureLoopUnchanged) {
    struct Case {
        const char* name;
        HRESULT result;
        std::int32_t code;
        const char* text_end;
    };
    const Case cases[] = {
        {"device invalidated", AUDCLNT_E_DEVICE_INVALIDATED, platform::device_invalidated, "0x88890004"},
        {"service not running", AUDCLNT_E_SERVICE_NOT_RUNNING, platform::service_not_running, "0x88890010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // call_failed must map each result to the platform code the capture loop checks, keeping
        // the hexadecimal code in the text.
        const platform::PlatformError error = platform::windows::call_failed(c.result);
        EXPECT_EQ(error.code, c.code);
        EXPECT_TRUE(error.description.starts_with("Windows returned an error: ")) << error.description;
        EXPECT_NE(error.description.find(c.text_end), std::string::npos) << error.description;
    }
}

TEST(Wasapi, UnknownIdIsNotFound) {
    // A well-formed id that names no device: start fails with not found.
    auto source = output_source("{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}");
    auto started = source->start([](std::span<const float>) {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(),
              "audio device not found: {0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}");
}

}  // namespace
