#include "support/update_fixture.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>
#include <stdexcept>

#include "recorder_core/http/default_http_client.hpp"
#include "support/whole_file.hpp"

extern char** environ;

namespace testing_support {

void run_command(const std::vector<std::string>& words) {
    // argv needs writable char pointers, so the words are copied instead of casting away const.
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (auto& word : copy) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool's output and input are tied to /dev/null, while its standard error stays on the
    // test's own.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawnp looks the first word up on PATH, so bare tool names such as "minisign" and
    // "openssl" work.
    int spawned = posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // A child killed by a signal fails just like a nonzero exit status.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("command failed: " + words.front());
    }
}

// Packs each three input bytes into 24 bits and emits four 6-bit letters. For example, "Ma" gives
// 0x4D6100, whose groups 19, 22 and 4 are "TWE", and the missing third byte becomes "=": "TWE=".
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16;
        if (at + 1 < bytes.size())
            group |= static_cast<std::uint8_t>(bytes[at + 1]) << 8;
        if (at + 2 < bytes.size())
            group |= static_cast<std::uint8_t>(bytes[at + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += at + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        out += at + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return out;
}

SigningKey::SigningKey(const std::filesystem::path& folder)
    : secret_(folder / "release.key"), public_(folder / "release.pub") {
    std::filesystem::create_directories(folder);
    // -W makes the secret key without a password; -f lets an existing pair in the folder be
    // replaced.
    run_command({"minisign", "-G", "-W", "-f", "-p", public_.string(), "-s", secret_.string()});
}

std::string SigningKey::public_key_text() const {
    return base64(read_file(public_));
}

std::string SigningKey::sign(const std::filesystem::path& file, std::string_view trusted_comment,
                             bool prehashed) const {
    // The signature file lands beside the signed file, and any earlier one at that path is written
    // over.
    auto signature = file.string() + ".minisig";
    std::vector<std::string> words{"minisign", "-S",
                                   "-s",       secret_.string(),
                                   "-m",       file.string(),
                                   "-x",       signature,
                                   "-t",       std::string(trusted_comment)};
    if (!prehashed) {
        // -l asks minisign for the signature kind computed over the file's bytes rather than a
        // prehash.
        words.push_back("-l");
    }
    run_command(words);
    return base64(read_file(signature));
}

void make_package(const std::filesystem::path& out, const std::vector<std::string>& entries) {
    std::vector<std::string> words{QM_TEST_PYTHON, source_path("test_servers/make_package.py").string(),
                                   out.string()};
    words.insert(words.end(), entries.begin(), entries.end());
    run_command(words);
}

void make_program_package(const std::filesystem::path& out, std::string_view version,
                          std::size_t extra_bytes) {
    std::vector<std::string> entries{
        fmt::format("exec:bin/quillmoor=#!/bin/sh\\necho \"{} $*\" > \"$QM_TEST_STARTED\"\\n", version),
        "link:lib/quillmoor-current=../bin/quillmoor",
    };
    // Filler comes in pieces of 1 MiB. For example, 2.5 MiB gives filler-0 and filler-1 at 1048576
    // bytes each and filler-2 at 524288 bytes.
    for (std::size_t at = 0, part = 0; at < extra_bytes; at += 1 << 20, ++part) {
        entries.push_back(fmt::format("big:share/filler-{}=", part) +
                          std::to_string(std::min<std::size_t>(1 << 20, extra_bytes - at)));
    }
    make_package(out, entries);
}

// `root_` is a subfolder of `dir_`, so the key material made in `dir_` stays outside what is
// served.
UpdateServer::UpdateServer() : root_(dir_ / "served") {
    std::filesystem::create_directories(root_);
    const auto tls = dir_.path();
    // An authority, and a certificate for 127.0.0.1 that it signed; elliptic-curve keys, made in a moment
    // where an RSA key costs a good part of a second on a busy machine.
    run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-days", "1", "-subj", "/CN=Test CA", "-keyout", (tls / "ca.key").string(), "-out",
                 (tls / "ca.pem").string()});
    run_command({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-subj", "/CN=127.0.0.1", "-keyout", (tls / "key.pem").string(), "-out",
                 (tls / "server.csr").string()});
    write_file(tls / "san.ext", "subjectAltName=IP:127.0.0.1\n");
    run_command({"openssl", "x509", "-req", "-in", (tls / "server.csr").string(), "-CA",
                 (tls / "ca.pem").string(), "-CAkey", (tls / "ca.key").string(), "-CAcreateserial", "-days",
                 "1", "-extfile", (tls / "san.ext").string(), "-out", (tls / "cert.pem").string()});
    // The server starts only after all three openssl steps have written the certificate and key it
    // is given.
    server_ = std::make_unique<LocalServer>(
        source_path("test_servers/update_server_stand_in.py"),
        std::vector<std::string>{"--root", root_.string(), "--tls-cert", (tls / "cert.pem").string(),
                                 "--tls-key", (tls / "key.pem").string()});
}

std::string UpdateServer::url(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", server_->port(), path);
}

std::shared_ptr<recorder_core::http::HttpClient> UpdateServer::client() const {
    // The client is built on the authority's file, which is what ties its trust to this server's
    // certificate.
    return recorder_core::http::build_http_clients({.trusted_ca_file = dir_ / "ca.pem"});
}

void UpdateServer::set_routes(std::string_view json) const {
    // Writing a side file and renaming it over routes.json replaces it in one step, so the running
    // server never reads a half-written file.
    write_file(root_ / "routes.json.tmp", json);
    std::filesystem::rename(root_ / "routes.json.tmp", root_ / "routes.json");
}

std::vector<std::string> UpdateServer::requests() const {
    std::vector<std::string> lines;
    // requests.txt is written by the server; each of its lines becomes one entry.
    std::istringstream text(read_file(root_ / "requests.txt"));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace testing_support
