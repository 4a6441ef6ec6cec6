#pragma once
// What the updater's tests make for themselves: a signing key pair and signatures (with the minisign tool),
// program packages (test_servers/make_package.py), a certificate authority with a server certificate for
// 127.0.0.1 (openssl), and the update server stand-in (test_servers/update_server_stand_in.py) speaking HTTPS
// with it.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recorder_core/http/http_client.hpp"
#include "support/local_server.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// Runs the words as a command (no shell); throws when it does not end with 0.
void run_command(const std::vector<std::string>& words);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

class SigningKey {
  public:
    // A new key pair without a password in `folder`.
    explicit SigningKey(const std::filesystem::path& folder);
    // The key as the program holds it: base64 text of the public key file.
    std::string public_key_text() const;
    // The signature of `file` as a manifest carries it: base64 text of the signature file, with
    // `trusted_comment` signed along. `prehashed` false makes the older signature kind over the bytes.
    std::string sign(const std::filesystem::path& file, std::string_view trusted_comment,
                     bool prehashed = true) const;

  private:
    std::filesystem::path secret_;
    std::filesystem::path public_;
};

// A program package in `out`, entries as make_package.py takes them ("exec:bin/quillmoor=...").
void make_package(const std::filesystem::path& out, const std::vector<std::string>& entries);

// The package of a program that, when started, writes "VERSION ARGUMENTS..." into the file named by the
// environment variable QM_TEST_STARTED, plus `extra_bytes` of filler (to make installation take a while).
void make_program_package(const std::filesystem::path& out, std::string_view version,
                          std::size_t extra_bytes = 0);

// The update server stand-in over HTTPS with a certificate authority made for it.
class UpdateServer {
  public:
    UpdateServer();
    // Serves files from here; routes.json here says how (see the server's description).
    const std::filesystem::path& root() const { return root_; }
    std::string url(std::string_view path) const;
    // An HTTP client that trusts the authority (and nothing else).
    std::shared_ptr<recorder_core::http::HttpClient> client() const;
    // Writes routes.json.
    void set_routes(std::string_view json) const;
    // The request paths (with query) so far.
    std::vector<std::string> requests() const;

  private:
    TempDir dir_;
    std::filesystem::path root_;
    std::unique_ptr<LocalServer> server_;
};

}  // namespace testing_support
