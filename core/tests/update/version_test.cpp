/*
 * Tests parse_version, which accepts semantic versions with an optional leading v and orders them
 * by release precedence. Build metadata does not affect equality.
 */
#include "recorder_core/update/version.hpp"

#include <gtest/gtest.h>

using recorder_core::update::parse_version;

TEST(Version, OrdersAsReleasesAreOrdered) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    // 0.4.9 sorts below 0.4.10 because numbers compare as numbers. A prerelease sorts below its
    // release, numeric identifiers sort below alphanumeric ones, and "alpha" sorts below
    // "alpha.1".
    const Case cases[] = {
        {"0.4.0", "0.4.1"},
        {"0.4.9", "0.4.10"},
        {"0.9.0", "0.10.0"},
        {"0.4.0", "1.0.0"},
        {"1.0.0-beta", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-rc.1", "1.0.0"},
        {"v0.4.0", "0.5.0"},
    };
    for (const auto& c : cases) {
        auto lower = parse_version(c.lower);
        auto higher = parse_version(c.higher);
        ASSERT_TRUE(lower && higher) << c.lower << " / " << c.higher;
        EXPECT_LT(*lower, *higher) << c.lower << " < " << c.higher;
    }
}

TEST(Version, BuildMetadataAndALeadingVChangeNothing) {
    EXPECT_EQ(*parse_version("0.4.0+build.7"), *parse_version("0.4.0"));
    EXPECT_EQ(*parse_version("v0.4.0"), *parse_version("0.4.0"));
}

TEST(Version, RefusesWhatIsNoVersion) {
    // Refused are missing or extra parts, leading zeros, empty or malformed identifiers, path
    // characters and a number too large to hold.
    for (const char* text : {"", "0.4", "0.4.0.1", "01.4.0", "0.4.x", "0.4.0-", "0.4.0-beta..1", "0.4.0-01",
                             "0.4.0+", "0.4.0+a/b", "../0.5.0", "0.5.0/x", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_version(text)) << text;
    }
}
