#pragma once
// The error of every fallible operation of the audio library. Each variant holds one text; the display text
// is the variant's fixed prefix followed directly by that text.
#include <string>
#include <utility>

namespace recorder_audio {

class AudioError {
  public:
    enum class Kind {
        DeviceNotFound,  // an endpoint named by an explicit id cannot be opened
        Unsupported,     // a stream reports a format the recording cannot use
        Backend,         // everything else: the audio system, the capture thread itself
    };

    static AudioError device_not_found(std::string text) { return {Kind::DeviceNotFound, std::move(text)}; }
    static AudioError unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }
    static AudioError backend(std::string text) { return {Kind::Backend, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // "audio device not found: {}", "unsupported: {}" or "audio backend error: {}".
    std::string display() const;

    friend bool operator==(const AudioError&, const AudioError&) = default;

  private:
    AudioError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace recorder_audio
