// The property keys and interface ids of the audio headers are defined here, in this one translation unit.
#include <initguid.h>
// clang-format off
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <functiondiscoverykeys_devpkey.h>
// clang-format on

#include "recorder_audio/platform/windows/wasapi_endpoints.hpp"

#include "recorder_audio/platform/windows/com_ptr.hpp"
#include "recorder_audio/platform/windows/wasapi_capture_stream.hpp"
#include "recorder_audio/platform/windows/windows_error.hpp"
#include "recorder_core/platform/windows/wide_text.hpp"

namespace recorder_audio::platform::windows {
namespace {

using platform::Direction;
using platform::Result;
using recorder_core::platform::windows::from_wide;
using recorder_core::platform::windows::to_wide;

// Anything other than Capture maps to render.
EDataFlow data_flow(Direction direction) {
    return direction == Direction::Capture ? eCapture : eRender;
}

class WasapiEndpoint final : public platform::Endpoint {
  public:
    explicit WasapiEndpoint(ComPtr<IMMDevice> device) : device_(std::move(device)) {}

    Result<std::string> id() override {
        LPWSTR raw = nullptr;
        HRESULT result = device_->GetId(&raw);
        // GetId allocates the string with the task allocator; the holder frees it on every path,
        // and a success that leaves it null is reported as E_POINTER.
        CoTaskMemPtr<wchar_t> id(raw);
        if (FAILED(result) || !id) {
            return std::unexpected(call_failed(FAILED(result) ? result : E_POINTER));
        }
        return from_wide(id.get());
    }

    Result<std::string> friendly_name() override {
        ComPtr<IPropertyStore> properties;
        if (HRESULT result = device_->OpenPropertyStore(STGM_READ, properties.put()); FAILED(result)) {
            return std::unexpected(call_failed(result));
        }
        PROPVARIANT value;
        PropVariantInit(&value);
        HRESULT result = properties->GetValue(PKEY_Device_FriendlyName, &value);
        std::optional<std::string> name;
        // Only a non-null wide-string value counts as a name; an empty value or any other type
        // leaves `name` unset.
        if (SUCCEEDED(result) && value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
            name = from_wide(value.pwszVal);
        }
        // Cleared on both paths before returning, which frees the string held in `value`.
        PropVariantClear(&value);
        if (!name) {
            // A read that succeeded but gave no usable string is reported as E_UNEXPECTED.
            return std::unexpected(call_failed(FAILED(result) ? result : E_UNEXPECTED));
        }
        return std::move(*name);
    }

    Result<Direction> direction() override {
        ComPtr<IMMEndpoint> endpoint;
        // The data flow is only reachable through the device's IMMEndpoint interface.
        HRESULT result = device_->QueryInterface(__uuidof(IMMEndpoint), endpoint.put_void());
        if (FAILED(result)) {
            return std::unexpected(call_failed(result));
        }
        EDataFlow flow = eRender;
        if (result = endpoint->GetDataFlow(&flow); FAILED(result)) {
            return std::unexpected(call_failed(result));
        }
        return flow == eCapture ? Direction::Capture : Direction::Render;
    }

    // The mix format is read from the same audio client that the open then initialises.
    Result<StreamFormat> mix_format() override {
        // The client activated here stays in `client_`, so a later `open_capture` initialises this
        // same one.
        if (auto activated = activate_client(); !activated) {
            return std::unexpected(activated.error());
        }
        WAVEFORMATEX* raw = nullptr;
        HRESULT result = client_->GetMixFormat(&raw);
        CoTaskMemPtr<WAVEFORMATEX> mix(raw);
        if (FAILED(result) || !mix) {
            return std::unexpected(call_failed(FAILED(result) ? result : E_POINTER));
        }
        // Only rate and channel count are taken; the stream asks for float and lets the engine
        // convert, so the engine's own sample type does not matter.
        return StreamFormat{mix->nSamplesPerSec, mix->nChannels};
    }

    Result<std::unique_ptr<platform::CaptureStream>> open_capture(StreamFormat format) override {
        // The direction decides loopback: a render endpoint is captured through its loopback.
        auto flow = direction();
        if (!flow) {
            return std::unexpected(flow.error());
        }
        if (auto activated = activate_client(); !activated) {
            return std::unexpected(activated.error());
        }
        // An audio client is initialised only once: the stream takes it, a later open activates a new one.
        return WasapiCaptureStream::open(std::move(client_), format, *flow == Direction::Render);
    }

    Result<std::vector<platform::SessionState>> sessions() override {
        ComPtr<IAudioSessionManager2> manager;
        // The session manager is activated anew on each call and nothing of it is kept between
        // listings.
        HRESULT result =
            device_->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.put_void());
        if (FAILED(result)) {
            return std::unexpected(call_failed(result));
        }
        ComPtr<IAudioSessionEnumerator> enumerator;
        if (result = manager->GetSessionEnumerator(enumerator.put()); FAILED(result)) {
            return std::unexpected(call_failed(result));
        }
        int count = 0;
        if (result = enumerator->GetCount(&count); FAILED(result)) {
            return std::unexpected(call_failed(result));
        }
        std::vector<platform::SessionState> sessions;
        for (int index = 0; index < count; ++index) {
            // One unreadable session leaves out only itself.
            ComPtr<IAudioSessionControl> control;
            ComPtr<IAudioSessionControl2> control2;
            DWORD pid = 0;
            AudioSessionState state = AudioSessionStateInactive;
            if (FAILED(enumerator->GetSession(index, control.put())) ||
                FAILED(control->QueryInterface(__uuidof(IAudioSessionControl2), control2.put_void())) ||
                FAILED(control2->GetProcessId(&pid)) || FAILED(control2->GetState(&state))) {
                continue;
            }
            // Only the active state gives true; inactive and expired sessions both give false.
            sessions.push_back({static_cast<std::uint32_t>(pid), state == AudioSessionStateActive});
        }
        return sessions;
    }

  private:
    Result<void> activate_client() {
        // A client already held, from `mix_format` or an earlier call, is reused, since it stays
        // uninitialised until `open_capture` hands it away.
        if (client_) {
            return {};
        }
        HRESULT result = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.put_void());
        if (FAILED(result)) {
            return std::unexpected(call_failed(result));
        }
        return {};
    }

    ComPtr<IMMDevice> device_;
    // Empty until activated, and empty again once `open_capture` has moved it into a stream.
    ComPtr<IAudioClient> client_;
};

class WasapiEnumerator final : public platform::EndpointEnumerator {
  public:
    explicit WasapiEnumerator(ComPtr<IMMDeviceEnumerator> enumerator) : enumerator_(std::move(enumerator)) {}

    Result<std::vector<std::unique_ptr<platform::Endpoint>>> endpoints(Direction direction) override {
        ComPtr<IMMDeviceCollection> collection;
        // Only devices in the active state are listed; disabled, absent and unplugged ones are
        // left out.
        HRESULT result =
            enumerator_->EnumAudioEndpoints(data_flow(direction), DEVICE_STATE_ACTIVE, collection.put());
        if (FAILED(result)) {
            return std::unexpected(call_failed(result));
        }
        UINT count = 0;
        if (result = collection->GetCount(&count); FAILED(result)) {
            return std::unexpected(call_failed(result));
        }
        std::vector<std::unique_ptr<platform::Endpoint>> endpoints;
        for (UINT index = 0; index < count; ++index) {
            ComPtr<IMMDevice> device;
            // An item that cannot be fetched is skipped, so the list can be shorter than `count`.
            if (SUCCEEDED(collection->Item(index, device.put()))) {
                endpoints.push_back(std::make_unique<WasapiEndpoint>(std::move(device)));
            }
        }
        return endpoints;
    }

    Result<std::unique_ptr<platform::Endpoint>> default_endpoint(Direction direction) override {
        ComPtr<IMMDevice> device;
        // The default for the communications role, not the console or multimedia default.
        HRESULT result =
            enumerator_->GetDefaultAudioEndpoint(data_flow(direction), eCommunications, device.put());
        if (FAILED(result)) {
            return std::unexpected(call_failed(result));
        }
        return std::make_unique<WasapiEndpoint>(std::move(device));
    }

    Result<std::unique_ptr<platform::Endpoint>> endpoint(const std::string& id) override {
        ComPtr<IMMDevice> device;
        // The id is the string `id()` returns, turned back into wide text for the lookup.
        HRESULT result = enumerator_->GetDevice(to_wide(id).c_str(), device.put());
        if (FAILED(result)) {
            return std::unexpected(call_failed(result));
        }
        return std::make_unique<WasapiEndpoint>(std::move(device));
    }

  private:
    ComPtr<IMMDeviceEnumerator> enumerator_;
};

}  // namespace

Result<std::unique_ptr<platform::EndpointEnumerator>> create_endpoint_enumerator() {
    ComPtr<IMMDeviceEnumerator> enumerator;
    // Creating the enumerator needs the calling thread to be inside the component runtime, as
    // `enter_thread` arranges; every endpoint and stream here derives from it.
    HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), enumerator.put_void());
    if (FAILED(result)) {
        return std::unexpected(call_failed(result));
    }
    return std::make_unique<WasapiEnumerator>(std::move(enumerator));
}

}  // namespace recorder_audio::platform::windows
