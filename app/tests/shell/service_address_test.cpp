/*
 * Checks that service_address uses the value of its environment variable only when it names a
 * loopback host over http or https with a well-formed port; an unset or empty variable, any other
 * host, a user part, a bad port or another scheme all give the built-in address. The environment
 * is passed in as a function, so no real variable is set.
 */
#include <gtest/gtest.h>

#include "shell/service_address.hpp"

using namespace quillmoor_lib::shell;

namespace {

TEST(ServiceAddress, OnlyALoopbackAddressReplacesTheBuiltInOne) {
    struct Case {
        const char* name;
        const char* value;  // null: the variable is not set
        const char* expected;
    };
    const char* built_in = "https://api.example.invalid/v1";
    const Case cases[] = {
        {"unset", nullptr, built_in},
        {"empty", "", built_in},
        {"IPv4 loopback with port and path", "http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1"},
        {"anywhere in 127/8", "https://127.4.5.6/v1", "https://127.4.5.6/v1"},
        {"localhost", "http://localhost:9/v1", "http://localhost:9/v1"},
        {"IPv6 loopback", "http://[::1]:8080/v1", "http://[::1]:8080/v1"},
        {"another host", "https://api.elsewhere.example/v1", built_in},
        {"a host that only begins like loopback", "http://127.0.0.1.elsewhere.example/v1", built_in},
        {"loopback as the user part", "http://127.0.0.1@elsewhere.example/v1", built_in},
        {"not a port after the colon", "http://127.0.0.1:80x/v1", built_in},
        {"another scheme", "ftp://127.0.0.1/v1", built_in},
        {"a private address", "http://10.0.0.1/v1", built_in},
    };
    for (const auto& c : cases) {
        // The stub returns a value only for deepscript_address_variable; every other name reads as
        // unset.
        const auto env = [&](const char* name) -> const char* {
            return std::string_view(name) == deepscript_address_variable ? c.value : nullptr;
        };
        EXPECT_EQ(service_address(deepscript_address_variable, built_in, env), c.expected) << c.name;
    }
}

}  // namespace
