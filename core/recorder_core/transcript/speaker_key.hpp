#pragma once
// Who said a segment: the user (own microphone track) or a numbered speaker of the other side.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace recorder_core::transcript {

class SpeakerKey {
  public:
    static constexpr SpeakerKey me() { return SpeakerKey(Kind::Me, 0); }
    static constexpr SpeakerKey remote(std::uint32_t number) { return SpeakerKey(Kind::Remote, number); }

    bool is_me() const { return kind_ == Kind::Me; }
    bool is_remote() const { return kind_ == Kind::Remote; }
    // The speaker number of a Remote key; none for Me.
    std::optional<std::uint32_t> remote_number() const {
        return is_remote() ? std::optional<std::uint32_t>(number_) : std::nullopt;
    }

    // "me" or "remote:{n}" (decimal, no sign, no leading zeros).
    std::string to_key() const;
    // Byte-wise and case-sensitive: "me", or "remote:" followed by an optional '+' and one or more ASCII
    // digits with a value that fits 32 bits unsigned (leading zeros allowed). So "remote:+07" parses too, and
    // two texts can denote one key. Anything else is none.
    static std::optional<SpeakerKey> parse(std::string_view text);

    // Me before every Remote; Remote keys by number.
    friend constexpr auto operator<=>(const SpeakerKey&, const SpeakerKey&) = default;
    friend constexpr bool operator==(const SpeakerKey&, const SpeakerKey&) = default;

  private:
    enum class Kind : std::uint8_t { Me, Remote };
    constexpr SpeakerKey(Kind kind, std::uint32_t number) : kind_(kind), number_(number) {}

    // Invariant: number_ is 0 for Me, so the defaulted comparisons give the order above.
    Kind kind_;
    std::uint32_t number_;
};

}  // namespace recorder_core::transcript
