/*
 * Implements the `Updater` interface on top of an `HttpClient`. `check` fetches the manifest from
 * the expanded endpoint and offers a release only when its version parses and is newer than the
 * running one. `download` fetches the package, reporting progress only for 2xx chunks, and
 * verifies it before handing it out. `install` verifies it again, then passes the bytes to
 * `ProgramInstall`. `verify` parses the configured public key on each call, checks the minisign
 * signature and compares the signed version with the manifest's. The configuration is the only
 * state the methods share, and it is read-only after construction.
 */
#include "recorder_core/update/self_updater.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "recorder_core/update/package_signature.hpp"
#include "recorder_core/update/version.hpp"

namespace recorder_core::update {
namespace {

UpdateError http_status_error(std::uint16_t status) {
    return UpdateError{fmt::format("der Server antwortete mit HTTP {}", status)};
}

// Any 2xx counts as success, 200 to 299 inclusive.
bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

}  // namespace

// `install_` is built from `config_.install_root` after `config_` has taken the moved-in value.
// This works because `config_` is declared before `install_`, and members are initialised in
// declaration order.
SelfUpdater::SelfUpdater(SelfUpdaterConfig config, std::shared_ptr<http::HttpClient> http)
    : config_(std::move(config)), http_(std::move(http)), install_(config_.install_root) {}

std::expected<std::optional<Release>, UpdateError> SelfUpdater::check(std::chrono::milliseconds timeout,
                                                                      std::stop_token stop) {
    // A configuration the updater cannot work with fails every check, so that it shows before a download.
    if (auto key = parse_public_key(config_.public_key); !key) {
        return std::unexpected(UpdateError{
            fmt::format("der eingebaute öffentliche Schlüssel ist ungültig: {}", key.error().text)});
    }
    // The running version must parse, or no offered version could be compared against it.
    auto running = parse_version(config_.running_version);
    if (!running) {
        return std::unexpected(
            UpdateError{fmt::format("ungültige laufende Version {}", config_.running_version)});
    }
    // Every placeholder is filled from the configuration. For example,
    // "{{target}}/{{current_version}}" with running version 1.2.0 becomes "linux-x86_64/1.2.0".
    http::HttpRequest request{
        .url = expand_endpoint(config_.endpoint, EndpointValues{config_.running_version, config_.target,
                                                                config_.arch, config_.bundle_type}),
        .headers = {{"Accept", "application/json"}},
        .body = http::EmptyBody{},
        .follow_redirects = true,
        .total_timeout = timeout,
    };
    auto answer = http_->send(std::move(request), std::move(stop));
    if (!answer) {
        return std::unexpected(UpdateError{answer.error().display()});
    }
    // 204 is tested before the 2xx range because it is itself a 2xx status. Its empty body would
    // otherwise reach the manifest parser and fail.
    if (answer->status == 204) {
        return std::nullopt;
    }
    if (!is_success(answer->status)) {
        return std::unexpected(http_status_error(answer->status));
    }
    auto release = parse_release_manifest(answer->body, config_.target);
    if (!release) {
        return std::unexpected(release.error());
    }
    auto offered = parse_version(release->version);
    if (!offered) {
        return std::unexpected(
            UpdateError{fmt::format("ungültige Version im Update-Manifest: {}", release->version)});
    }
    // Only a newer version is an update: an older one offered by a forged or stale manifest is none.
    if (*offered <= *running) {
        return std::nullopt;
    }
    return std::move(*release);
}

std::expected<Package, UpdateError> SelfUpdater::download(const Release& release,
                                                          std::chrono::milliseconds timeout,
                                                          const ChunkCallback& on_chunk,
                                                          std::stop_token stop) {
    http::HttpRequest request{
        .url = release.url,
        .headers = {{"Accept", "application/octet-stream"}},
        .body = http::EmptyBody{},
        .follow_redirects = true,
        .total_timeout = timeout,
        .on_body_chunk =
            [&on_chunk](const http::BodyChunk& chunk) {
                // Chunks of a response whose status is outside 200–299 are not reported. An empty
                // `on_chunk` is skipped.
                if (is_success(chunk.status) && on_chunk) {
                    on_chunk(chunk.length, chunk.announced_length);
                }
            },
    };
    auto answer = http_->send(std::move(request), std::move(stop));
    if (!answer) {
        return std::unexpected(UpdateError{answer.error().display()});
    }
    if (!is_success(answer->status)) {
        return std::unexpected(http_status_error(answer->status));
    }
    // The body moves into the package and is verified in memory before any caller receives it.
    Package package{std::move(answer->body)};
    if (auto verified = verify(release, package); !verified) {
        return std::unexpected(verified.error());
    }
    return package;
}

std::expected<void, UpdateError> SelfUpdater::install(const Release& release, const Package& package) {
    // `install` does not rely on `download` having verified these bytes; it checks them itself
    // before anything reaches the disk.
    if (auto verified = verify(release, package); !verified) {
        return std::unexpected(verified.error());
    }
    auto installed = install_.install(package.bytes, release.version, config_.running_executable);
    if (!installed) {
        return std::unexpected(installed.error());
    }
    return {};
}

std::expected<void, UpdateError> SelfUpdater::verify(const Release& release, const Package& package) const {
    auto key = parse_public_key(config_.public_key);
    if (!key) {
        return std::unexpected(UpdateError{
            fmt::format("der eingebaute öffentliche Schlüssel ist ungültig: {}", key.error().text)});
    }
    auto comment = verify_package_signature(package.bytes, release.signature, *key);
    if (!comment) {
        return std::unexpected(comment.error());
    }
    // The manifest is unsigned: the signed comment says which version these bytes are.
    if (trusted_comment_field(*comment, "version") != release.version) {
        return std::unexpected(
            UpdateError{fmt::format("das signierte Paket ist nicht die Version {}", release.version)});
    }
    return {};
}

std::filesystem::path running_executable() {
    std::error_code error;
    // Reading the `/proc/self/exe` link can fail; the error code turns that into an empty path
    // rather than an exception.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace recorder_core::update
