#pragma once
// The program's self-updater on Linux: the release manifest from one HTTPS endpoint, minisign-format
// Ed25519 signatures against the built-in public key, and the per-user installation (program_install.hpp).
//
// The manifest is not signed, so nothing in it is trusted beyond what the package's signature confirms: a
// release counts only when its version is newer than the running one, its package address is https, and the
// version in the package's signed trusted comment ("version:X") equals the release's, so a forged manifest
// cannot bring back an older signed package. The signature is checked on the bytes in memory before
// anything is unpacked.
#include <filesystem>
#include <memory>
#include <string>

#include "recorder_core/http/http_client.hpp"
#include "recorder_core/update/program_install.hpp"
#include "recorder_core/update/updater.hpp"

namespace recorder_core::update {

// The update endpoint and public key built into the program (QM_UPDATE_ENDPOINT, QM_UPDATE_PUBLIC_KEY).
inline constexpr std::string_view built_in_endpoint = QM_UPDATE_ENDPOINT;
inline constexpr std::string_view built_in_public_key = QM_UPDATE_PUBLIC_KEY;

struct SelfUpdaterConfig {
    std::string endpoint = std::string(built_in_endpoint);
    std::string public_key = std::string(built_in_public_key);  // base64 text of the public key file
    std::string running_version;
    std::string target = "linux-x86_64";  // the key of this program's entry in `platforms`
    std::string arch = "x86_64";
    std::string bundle_type = "tar.gz";
    std::filesystem::path install_root;        // the per-user installation (program_install.hpp)
    std::filesystem::path running_executable;  // this process's program, as /proc/self/exe names it
};

class SelfUpdater final : public Updater {
  public:
    SelfUpdater(SelfUpdaterConfig config, std::shared_ptr<http::HttpClient> http);

    std::expected<std::optional<Release>, UpdateError> check(std::chrono::milliseconds timeout,
                                                             std::stop_token stop) override;
    std::expected<Package, UpdateError> download(const Release& release, std::chrono::milliseconds timeout,
                                                 const ChunkCallback& on_chunk,
                                                 std::stop_token stop) override;
    std::expected<void, UpdateError> install(const Release& release, const Package& package) override;

    // The program a restart runs: the current version of the installation.
    std::filesystem::path program_to_restart() const { return install_.current_program(); }

  private:
    std::expected<void, UpdateError> verify(const Release& release, const Package& package) const;

    SelfUpdaterConfig config_;
    std::shared_ptr<http::HttpClient> http_;
    ProgramInstall install_;
};

// This process's program (/proc/self/exe), or empty when it cannot be read.
std::filesystem::path running_executable();

}  // namespace recorder_core::update
