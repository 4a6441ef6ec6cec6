/*
 * Checks the mapping between services and their names, the German prefix of error messages, and
 * the UTF-16 length limit of check_secret_length. It also checks that the in-memory test store
 * keeps the same contracts as the platform store, including a failure state that can be switched
 * on and off.
 */
#include "recorder_core/secrets/secret_store.hpp"

#include <gtest/gtest.h>

#include "support/memory_secret_store.hpp"

namespace {

using recorder_core::secrets::check_secret_length;
using recorder_core::secrets::SecretError;
using recorder_core::secrets::Service;
using recorder_core::secrets::service_from_name;
using recorder_core::secrets::service_name;

TEST(SecretStore, ServiceNamesAndErrorText) {
    EXPECT_EQ(service_name(Service::deepscript), "deepscript");
    EXPECT_EQ(service_name(Service::backend), "backend");
    EXPECT_EQ(service_from_name("backend"), Service::backend);
    EXPECT_EQ(service_from_name("Backend"), std::nullopt);
    EXPECT_EQ(SecretError{"Platform secure storage failure: x"}.display(),
              "Schlüsselbund-Fehler: Platform secure storage failure: x");
}

// Appends `text` `times` times, so a count of zero or less gives an empty string. It builds
// multi-byte test strings such as 1280 umlauts.
std::string repeat(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// The limit is 1280 UTF-16 units, not UTF-8 bytes. 1280 "ü" are 2560 bytes of UTF-8 but only 1280
// units, so they fit. 640 "𝄞" take two units each, 1280 in all, so they fit too. 1279 "a" plus one
// "𝄞" make 1281 units and are refused. The message gives 2560, twice the unit count.
TEST(SecretStore, LengthLimitCountsUtf16Units) {
    const std::string too_long =
        "Schlüsselbund-Fehler: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 "
        "chars";
    struct Case {
        const char* name;
        std::string secret;
        bool fits;
    };
    const Case cases[] = {
        {"1280 ASCII", std::string(1280, 'a'), true},
        {"1281 ASCII", std::string(1281, 'a'), false},
        {"1280 umlauts (2560 bytes of UTF-8)", repeat("ü", 1280), true},
        {"640 characters outside the BMP", repeat("𝄞", 640), true},
        {"one more unit", std::string(1279, 'a') + "𝄞", false},
        {"empty", "", true},
    };
    for (const Case& c : cases) {
        auto checked = check_secret_length(c.secret);
        EXPECT_EQ(checked.has_value(), c.fits) << c.name;
        // Only a refusal has an error to compare, so the message is checked just in that case.
        if (!checked) {
            EXPECT_EQ(checked.error().display(), too_long) << c.name;
        }
    }
}

// fail_with switches the store into a state where every call fails: get reads as nullopt, while
// set and remove report an error. It does not touch the stored value, so "key" is back once
// fail_with(nullopt) ends the failure. A refused over-long set also keeps the old value. Removing
// twice succeeds both times.
TEST(MemorySecretStore, KeepsTheStoreContracts) {
    testing_support::MemorySecretStore store;
    EXPECT_EQ(store.get(Service::deepscript), std::nullopt);
    ASSERT_TRUE(store.set(Service::deepscript, "key"));
    EXPECT_EQ(store.get(Service::deepscript), "key");
    EXPECT_EQ(store.get(Service::backend), std::nullopt);
    EXPECT_FALSE(store.set(Service::deepscript, std::string(1281, 'a')));
    EXPECT_EQ(store.get(Service::deepscript), "key");

    store.fail_with(SecretError{"Couldn't access platform secure storage: test"});
    EXPECT_EQ(store.get(Service::deepscript), std::nullopt);
    EXPECT_FALSE(store.set(Service::deepscript, "other"));
    EXPECT_FALSE(store.remove(Service::deepscript));
    store.fail_with(std::nullopt);

    EXPECT_EQ(store.get(Service::deepscript), "key");
    EXPECT_TRUE(store.remove(Service::deepscript));
    EXPECT_TRUE(store.remove(Service::deepscript));
    EXPECT_EQ(store.get(Service::deepscript), std::nullopt);
}

}  // namespace
