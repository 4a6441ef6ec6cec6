// The self-updater against the update server stand-in over HTTPS (a certificate authority made by the
// test), with packages signed by a key made by the test.
#include "recorder_core/update/self_updater.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/update_fixture.hpp"
#include "support/whole_file.hpp"

using namespace recorder_core::update;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::SigningKey;

namespace {

// Each test gets a fresh temporary folder, an HTTPS update server and a signing key. The key is
// declared after dir, so dir exists before the key file is placed inside it.
class SelfUpdaterTest : public ::testing::Test {
  protected:
    // Points the test packages at the file they write when started, which later holds the version
    // followed by a blank.
    SelfUpdaterTest() { setenv("QM_TEST_STARTED", (dir / "started").c_str(), 1); }

    // An empty public_key means the test's own key is used. The endpoint contains one plain
    // placeholder and one percent-encoded placeholder, and the first request recorded in the check
    // test shows both replaced.
    SelfUpdater updater(std::string public_key = {}) {
        return SelfUpdater(
            SelfUpdaterConfig{
                .endpoint = server.url("/latest.json?v={{current_version}}&t=%7B%7Btarget%7D%7D"),
                .public_key = public_key.empty() ? key.public_key_text() : public_key,
                .running_version = "0.4.0",
                .install_root = dir / "install",
                .running_executable = "/usr/bin/quillmoor",
            },
            server.client());
    }

    // Serves a package of `version` signed as `signed_version` and a manifest that offers it.
    Release publish(std::string_view version, std::string_view signed_version,
                    const SigningKey* signer = nullptr) {
        // The package file is written into the server root, so the server can serve it under the
        // same name.
        auto file = server.root() / fmt::format("quillmoor-{}.tar.gz", version);
        testing_support::make_program_package(file, version);
        // The signature covers the file bytes together with the text "version:" plus
        // signed_version, so a mismatch between version and signed_version yields a signature for
        // another version.
        Release release{
            std::string(version), "", std::nullopt, server.url(fmt::format("/quillmoor-{}.tar.gz", version)),
            (signer != nullptr ? *signer : key).sign(file, fmt::format("version:{}", signed_version))};
        // In the format string, doubled braces stand for literal JSON braces. The manifest offers
        // the package only for linux-x86_64.
        testing_support::write_file(
            server.root() / "latest.json",
            fmt::format(
                R"({{"version":"{}","notes":"","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                release.version, release.url, release.signature));
        return release;
    }

    testing_support::TempDir dir;
    testing_support::UpdateServer server;
    testing_support::SigningKey key{dir / "key"};
};

}  // namespace

TEST_F(SelfUpdaterTest, ACheckOffersOnlyANewerVersion) {
    struct Case {
        const char* name;
        const char* manifest_version;  // none: the routes alone decide
        const char* routes;
        std::optional<std::string> offered;
        const char* error;
    };
    const Case cases[] = {
        {"no update (204)", nullptr, R"({"/latest.json":{"status":204}})", std::nullopt, nullptr},
        {"a newer version", "0.5.0", "{}", "0.5.0", nullptr},
        {"the same version", "0.4.0", "{}", std::nullopt, nullptr},
        {"an older version", "0.3.0", "{}", std::nullopt, nullptr},
        {"a server error", nullptr, R"({"/latest.json":{"status":500,"body":"kaputt"}})", std::nullopt,
         "der Server antwortete mit HTTP 500"},
        {"a malformed manifest", nullptr, R"({"/latest.json":{"body":"{\"version\":"}})", std::nullopt,
         "ungültiges Update-Manifest: kein JSON"},
        {"a manifest version that is none", nullptr,
         R"({"/latest.json":{"body":"{\"version\":\"neu\",\"url\":\"https://x\",\"signature\":\"S\"}"}})",
         std::nullopt, "ungültige Version im Update-Manifest: neu"},
    };
    // One updater serves every case. Each case republishes the manifest and then sets routes,
    // which override the served answer where they name latest.json.
    auto self_updater = updater();
    for (const auto& c : cases) {
        if (c.manifest_version != nullptr) {
            publish(c.manifest_version, c.manifest_version);
        }
        server.set_routes(c.routes);
        auto found = self_updater.check(30s, {});
        if (c.error != nullptr) {
            ASSERT_FALSE(found) << c.name;
            EXPECT_EQ(found.error().text, c.error) << c.name;
            continue;
        }
        // The error text is printed only when an error is present, because the stream operand is
        // evaluated only after a failed assertion.
        ASSERT_TRUE(found) << c.name << ": " << found.error().text;
        // found holds an optional release, and no offer is compared as nullopt.
        EXPECT_EQ(*found ? std::optional((*found)->version) : std::nullopt, c.offered) << c.name;
    }
    // The first request shows "0.4.0" and "linux-x86_64" filled into the endpoint.
    EXPECT_EQ(server.requests().front(), "/latest.json?v=0.4.0&t=linux-x86_64");
}

TEST_F(SelfUpdaterTest, ACheckEndsAtItsTimeOut) {
    publish("0.5.0", "0.5.0");
    // The server waits 5 seconds before answering, which is longer than the 1-second timeout.
    server.set_routes(R"({"/latest.json":{"delay":5}})");
    auto found = updater().check(1s, {});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text, "Zeitüberschreitung");
}

// The key text is valid base64 but not a key, so the check fails while reading it rather than at
// the server.
TEST_F(SelfUpdaterTest, AnUnusableBuiltInKeyFailsEveryCheck) {
    publish("0.5.0", "0.5.0");
    auto found = updater(testing_support::base64("no key\n")).check(30s, {});
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().text.starts_with("der eingebaute öffentliche Schlüssel ist ungültig: "))
        << found.error().text;
}

TEST_F(SelfUpdaterTest, ADownloadReportsEveryChunkAndAnswersTheVerifiedPackage) {
    auto release = publish("0.5.0", "0.5.0");
    // The package is served in chunks of 100 bytes, so the progress callback runs many times.
    server.set_routes(R"({"/quillmoor-0.5.0.tar.gz":{"chunk":100}})");
    const std::string served = testing_support::read_file(server.root() / "quillmoor-0.5.0.tar.gz");
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    auto package = updater().download(release, 900s,
                                      [&](std::size_t length, std::optional<std::uint64_t> total) {
                                          received += length;
                                          announced = total;
                                      },
                                      {});
    ASSERT_TRUE(package) << package.error().text;
    EXPECT_EQ(package->bytes, served);
    EXPECT_EQ(received, served.size());
    EXPECT_EQ(announced, served.size());
}

TEST_F(SelfUpdaterTest, ADownloadThatCannotBeTrustedFails) {
    testing_support::TempDir other_dir;
    SigningKey other_key(other_dir / "key");
    struct Case {
        const char* name;
        std::function<Release()> prepare;
        const char* error_start;
    };
    // Every case must fail with an error that begins with the given text.
    const Case cases[] = {
        {"signed with another key", [&] { return publish("0.5.0", "0.5.0", &other_key); },
         "das Paket ist mit einem anderen Schlüssel signiert"},
        {"a signature of other bytes",
         [&] {
             auto release = publish("0.5.0", "0.5.0");
             // The signature comes from the 0.6.0 package, so it is valid but covers other bytes.
             release.signature = publish("0.6.0", "0.6.0").signature;
             return release;
         },
         "die Signatur des Pakets ist ungültig"},
        {"an older signed package under a newer version (rollback)",
         [&] { return publish("0.5.0", "0.3.0"); }, "das signierte Paket ist nicht die Version 0.5.0"},
        {"a truncated download",
         [&] {
             auto release = publish("0.5.0", "0.5.0");
             // The server cuts the download off after 100 bytes.
             server.set_routes(R"({"/quillmoor-0.5.0.tar.gz":{"truncate":100}})");
             return release;
         },
         "Netzwerkfehler: "},
        {"a missing package",
         [&] {
             auto release = publish("0.5.0", "0.5.0");
             release.url = server.url("/nothing.tar.gz");
             return release;
         },
         "der Server antwortete mit HTTP 404"},
    };
    for (const auto& c : cases) {
        // The routes are reset first, because the truncation case leaves its route behind.
        server.set_routes("{}");
        auto release = c.prepare();
        auto package = updater().download(release, 900s, {}, {});
        ASSERT_FALSE(package) << c.name;
        EXPECT_TRUE(package.error().text.starts_with(c.error_start))
            << c.name << ": " << package.error().text;
    }
    // None of the failed downloads may have created the install folder.
    EXPECT_FALSE(fs::exists(dir / "install"));
}

TEST_F(SelfUpdaterTest, AnInstalledPackageIsTheProgramTheNextStartRuns) {
    auto release = publish("0.5.0", "0.5.0");
    auto self_updater = updater();
    auto package = self_updater.download(release, 900s, {}, {});
    ASSERT_TRUE(package) << package.error().text;
    ASSERT_TRUE(self_updater.install(release, *package));
    // The restart target runs through the "current" link inside the install root, not the running
    // executable.
    EXPECT_EQ(self_updater.program_to_restart(), dir / "install/current/bin/quillmoor");
    ASSERT_EQ(std::system(self_updater.program_to_restart().c_str()), 0);
    EXPECT_EQ(testing_support::read_file(dir / "started"), "0.5.0 \n");

    // Verified again before unpacking: bytes changed since the download are refused.
    package->bytes.back() ^= 1;
    auto changed = self_updater.install(release, *package);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().text, "die Signatur des Pakets ist ungültig");
}
