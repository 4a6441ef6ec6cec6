#pragma once
// Release versions, ordered as semantic versioning orders them: MAJOR.MINOR.PATCH compared as numbers, a
// version with a pre-release part ("1.2.0-beta.2") before the same version without one, build metadata
// ("+abc") ignored. A leading "v" is accepted, since release manifests often write one.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recorder_core::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"; empty for a release

    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// None for anything that is not such a version.
std::optional<Version> parse_version(std::string_view text);

}  // namespace recorder_core::update
