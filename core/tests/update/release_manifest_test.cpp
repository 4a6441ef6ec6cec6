/*
 * Tests parse_release_manifest, which reads a JSON manifest into a Release for one platform target
 * or returns a German error. It prefers the target's entry under platforms and otherwise uses url
 * and signature at the top level. The tests also cover expand_endpoint, which fills placeholders
 * in an update address.
 */
#include "recorder_core/update/release_manifest.hpp"

#include <gtest/gtest.h>

using namespace recorder_core::update;

namespace {
constexpr std::string_view target = "linux-x86_64";
}

TEST(ReleaseManifest, ReadsThePackageOfThisPlatformOrOfTheTopLevel) {
    // Only the entry for the requested target is used, and the Windows entry is ignored. Fields
    // are compared in the order version, notes, pub_date, url, signature.
    EXPECT_EQ(*parse_release_manifest(
                  R"({"version":"0.5.0","notes":"Neu","pub_date":"2026-12-01T10:00:00Z","platforms":{
                      "windows-x86_64":{"url":"https://u/w.zip","signature":"W"},
                      "linux-x86_64":{"url":"https://u/l.tar.gz","signature":"L"}}})",
                  target),
              (Release{"0.5.0", "Neu", "2026-12-01T10:00:00Z", "https://u/l.tar.gz", "L"}));
    EXPECT_EQ(
        *parse_release_manifest(R"({"version":"0.5.0","url":"https://u/p.tar.gz","signature":"S"})", target),
        (Release{"0.5.0", "", std::nullopt, "https://u/p.tar.gz", "S"}));
}

TEST(ReleaseManifest, RefusesManifestsThatCannotBeUsed) {
    struct Case {
        const char* name;
        const char* body;
        const char* error;
    };
    // When platforms lacks the target, the error names that target. Package addresses must use
    // https, so http and file addresses are refused.
    const Case cases[] = {
        {"not JSON", "<html>", "ungültiges Update-Manifest: kein JSON"},
        {"no object", "[1]", "ungültiges Update-Manifest: kein JSON-Objekt"},
        {"no version", R"({"url":"https://u/p","signature":"S"})",
         "ungültiges Update-Manifest: „version“ fehlt"},
        {"version not text", R"({"version":5,"url":"https://u/p","signature":"S"})",
         "ungültiges Update-Manifest: „version“ ist kein Text"},
        {"no platform entry",
         R"({"version":"0.5.0","platforms":{"darwin-aarch64":{"url":"https://u","signature":"S"}}})",
         "ungültiges Update-Manifest: kein Paket für linux-x86_64"},
        {"no signature", R"({"version":"0.5.0","url":"https://u/p"})",
         "ungültiges Update-Manifest: „signature“ fehlt"},
        {"plain http package", R"({"version":"0.5.0","url":"http://u/p","signature":"S"})",
         "ungültiges Update-Manifest: die Paketadresse ist keine https-Adresse"},
        {"file package", R"({"version":"0.5.0","url":"file:///etc/passwd","signature":"S"})",
         "ungültiges Update-Manifest: die Paketadresse ist keine https-Adresse"},
    };
    for (const auto& c : cases) {
        auto release = parse_release_manifest(c.body, target);
        ASSERT_FALSE(release) << c.name;
        EXPECT_EQ(release.error().text, c.error) << c.name;
    }
}

TEST(ReleaseManifest, EndpointPlaceholdersAreReplacedInBothForms) {
    // The values are, in order, the current version, target, arch and bundle type, as the expanded
    // address below shows.
    const EndpointValues values{"0.4.0", "linux-x86_64", "x86_64", "tar.gz"};
    EXPECT_EQ(expand_endpoint("https://h/latest.json", values), "https://h/latest.json");
    EXPECT_EQ(expand_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", values),
              "https://h/linux-x86_64/x86_64/0.4.0?b=tar.gz");
    // %7B and %7D are the percent-encoded braces. Both spellings are replaced, even when they are
    // mixed in one address.
    EXPECT_EQ(expand_endpoint("https://h/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D/{{target}}", values),
              "https://h/linux-x86_64/0.4.0/linux-x86_64");
}
