/*
 * Reads a JSON release manifest and builds update-check addresses. parse_release_manifest needs a
 * string version, takes notes and pub_date when they are strings, and reads url and signature from
 * the target's entry under platforms or, without platforms, from the top level; each failure
 * becomes a German UpdateError. expand_endpoint fills four placeholders in an endpoint template.
 */
#include "recorder_core/update/release_manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "recorder_core/base/ascii_case.hpp"

namespace recorder_core::update {
namespace {

using nlohmann::json;

UpdateError manifest_error(std::string_view what) {
    return UpdateError{fmt::format("ungültiges Update-Manifest: {}", what)};
}

// A missing key and a value of the wrong type get different messages.
std::expected<std::string, UpdateError> text_field(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) {
        return std::unexpected(manifest_error(fmt::format("„{}“ fehlt", key)));
    }
    if (!found->is_string()) {
        return std::unexpected(manifest_error(fmt::format("„{}“ ist kein Text", key)));
    }
    return found->get<std::string>();
}

// The package's address and signature of one platform entry (or of the top level).
std::expected<void, UpdateError> read_package(const json& entry, Release& release) {
    if (!entry.is_object()) {
        return std::unexpected(manifest_error("der Paketeintrag ist kein Objekt"));
    }
    auto url = text_field(entry, "url");
    if (!url) {
        return std::unexpected(url.error());
    }
    auto signature = text_field(entry, "signature");
    if (!signature) {
        return std::unexpected(signature.error());
    }
    // An unsigned manifest must not be able to send the program to a plain-text address.
    if (!base::ascii_iequals(std::string_view(*url).substr(0, 8), "https://")) {
        return std::unexpected(manifest_error("die Paketadresse ist keine https-Adresse"));
    }
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return {};
}

}  // namespace

std::expected<Release, UpdateError> parse_release_manifest(std::string_view body, std::string_view target) {
    // Parsing without a callback and with exceptions off gives a discarded value instead of
    // throwing on malformed input.
    json manifest = json::parse(body, nullptr, false);
    if (manifest.is_discarded()) {
        return std::unexpected(manifest_error("kein JSON"));
    }
    if (!manifest.is_object()) {
        return std::unexpected(manifest_error("kein JSON-Objekt"));
    }
    Release release;
    auto version = text_field(manifest, "version");
    if (!version) {
        return std::unexpected(version.error());
    }
    release.version = std::move(*version);
    // notes and pub_date are optional: a missing or non-string value leaves the field as it was
    // instead of failing.
    if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string()) {
        release.notes = notes->get<std::string>();
    }
    if (auto date = manifest.find("pub_date"); date != manifest.end() && date->is_string()) {
        release.pub_date = date->get<std::string>();
    }
    auto platforms = manifest.find("platforms");
    // Without platforms the manifest itself holds url and signature, and target is not consulted.
    if (platforms == manifest.end()) {
        if (auto read = read_package(manifest, release); !read) {
            return std::unexpected(read.error());
        }
        return release;
    }
    if (!platforms->is_object()) {
        return std::unexpected(manifest_error("„platforms“ ist kein Objekt"));
    }
    // The target must match a key exactly; other platforms' entries are never checked.
    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end()) {
        return std::unexpected(manifest_error(fmt::format("kein Paket für {}", target)));
    }
    if (auto read = read_package(*entry, release); !read) {
        return std::unexpected(read.error());
    }
    return release;
}

std::string expand_endpoint(std::string_view endpoint, const EndpointValues& values) {
    const std::array<std::pair<std::string_view, const std::string*>, 4> placeholders{{
        {"current_version", &values.current_version},
        {"target", &values.target},
        {"arch", &values.arch},
        {"bundle_type", &values.bundle_type},
    }};
    std::string result(endpoint);
    for (const auto& [name, value] : placeholders) {
        // Each name is replaced in its plain "{{name}}" form and in its percent-encoded form;
        // fmt's doubled braces produce the literal ones.
        for (const std::string& form :
             {fmt::format("{{{{{}}}}}", name), fmt::format("%7B%7B{}%7D%7D", name)}) {
            // The search resumes after the inserted value, so a value holding the same placeholder
            // is not expanded again; "/{{target}}/{{arch}}" with target "linux" and arch "x64"
            // becomes "/linux/x64".
            for (auto at = result.find(form); at != std::string::npos;
                 at = result.find(form, at + value->size())) {
                result.replace(at, form.size(), *value);
            }
        }
    }
    return result;
}

}  // namespace recorder_core::update
