#pragma once
// The release manifest served at the update endpoint: `version`, `notes`, `pub_date`, and the package either
// per platform (`platforms`, an object keyed by target, each entry with `url` and `signature`) or as `url`
// and `signature` at the top level. The manifest itself is not signed: only the package's signature is
// trusted, and the updater checks that the signed package is the version the manifest names.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "recorder_core/update/update_error.hpp"

namespace recorder_core::update {

struct Release {
    std::string version;                  // as the manifest writes it
    std::string notes;                    // empty when the manifest has none
    std::optional<std::string> pub_date;  // as written; not interpreted
    std::string url;                      // of the package, always https
    std::string signature;                // base64 text of the package's signature file

    friend bool operator==(const Release&, const Release&) = default;
};

// The release for `target` ("linux-x86_64"), or the German text of what is wrong with the manifest.
std::expected<Release, UpdateError> parse_release_manifest(std::string_view body, std::string_view target);

// What the placeholders of an endpoint address stand for.
struct EndpointValues {
    std::string current_version;
    std::string target;
    std::string arch;
    std::string bundle_type;
};

// `endpoint` with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" replaced, also in
// their percent-encoded forms ("%7B%7Btarget%7D%7D").
std::string expand_endpoint(std::string_view endpoint, const EndpointValues& values);

}  // namespace recorder_core::update
