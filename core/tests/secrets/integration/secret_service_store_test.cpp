// The credential store against a real Secret Service (started by scripts/with-services).
#include "recorder_core/secrets/platform/linux/secret_service_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "recorder_core/base/logging.hpp"
#include "support/capture_sink.hpp"

namespace {

using recorder_core::secrets::SecretServiceStore;
using recorder_core::secrets::Service;

// Runs a shell command and returns what it printed.
std::string run(const std::string& command) {
    // Collects everything the command writes to standard output; standard error is included only
    // if the command redirects it. If popen fails, the result is an empty string.
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        // fread returns 0 at the end of the output or on an error, which ends the loop.
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
            output.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return output;
}

// Counts the items in a `secret-tool search --all` listing for the given service id and user,
// treating each line that begins with "[" as one item. Standard error is merged in, so an error
// text without such a line counts as 0.
std::size_t count_entries(const std::string& service_id, std::string_view user) {
    std::string listing =
        run(fmt::format("secret-tool search --all service {} user {} 2>&1", service_id, user));
    std::size_t count = 0;
    for (std::size_t at = listing.find("\n["); at != std::string::npos; at = listing.find("\n[", at + 1)) {
        ++count;
    }
    // The first item has no newline in front of it. A listing "[/1]…\n[/2]…" has one "\n[" plus
    // the leading "[", which gives 2.
    return count + (listing.starts_with("[") ? 1 : 0);
}

// Every test works on entries of its own service id, so that tests running in parallel stay apart; the log
// and the standard error output must never show a secret.
class SecretServiceStoreTest : public ::testing::Test {
  protected:
    // Capturing starts before any store call, so TearDown can search everything written to
    // standard error during the test.
    void SetUp() override { ::testing::internal::CaptureStderr(); }

    // Joins the captured log with standard error and searches it for every secret the test
    // registered. Then it removes both entries of this test's service id, whatever the test left
    // behind; the results of these removals are not checked.
    void TearDown() override {
        std::string output = log.all_text() + ::testing::internal::GetCapturedStderr();
        for (const std::string& secret : secrets_used) {
            EXPECT_EQ(output.find(secret), std::string::npos) << "a secret appeared in the output";
        }
        store.remove(Service::deepscript);
        store.remove(Service::backend);
    }

    // Records the text for the TearDown scan and returns it unchanged. Every value a test writes
    // to the store should pass through here.
    std::string secret(std::string text) {
        secrets_used.push_back(text);
        return text;
    }

    // The process id and the test name make the service id differ between tests and between
    // parallel runs. `store` is declared after this member, so it is built with the finished id.
    const std::string service_id =
        fmt::format("eu.tarnwick.quillmoor.test-{}-{}", ::getpid(),
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    SecretServiceStore store{service_id};
    testing_support::CaptureSink log;
    std::vector<std::string> secrets_used;
};

// Overwriting replaces the entry instead of adding one, which the count of 1 confirms. Removing an
// entry that is already gone still reports success.
TEST_F(SecretServiceStoreTest, WriteReadOverwriteDelete) {
    EXPECT_EQ(store.get(Service::deepscript), std::nullopt);

    const std::string first = secret("ds-key-1 Grüße 𝄞");
    ASSERT_TRUE(store.set(Service::deepscript, first));
    EXPECT_EQ(store.get(Service::deepscript), first);
    EXPECT_EQ(store.get(Service::backend), std::nullopt) << "services stay apart";

    const std::string second = secret("ds-key-2");
    ASSERT_TRUE(store.set(Service::deepscript, second));
    EXPECT_EQ(store.get(Service::deepscript), second);
    EXPECT_EQ(count_entries(service_id, "deepscript"), 1u);

    const std::string backend_key = secret("crm-key");
    ASSERT_TRUE(store.set(Service::backend, backend_key));
    EXPECT_EQ(store.get(Service::deepscript), second);
    EXPECT_EQ(store.get(Service::backend), backend_key);

    EXPECT_TRUE(store.remove(Service::deepscript));
    EXPECT_EQ(store.get(Service::deepscript), std::nullopt);
    EXPECT_TRUE(store.remove(Service::deepscript)) << "deleting a missing entry succeeds";
    EXPECT_EQ(store.get(Service::backend), backend_key);
}

// 1277 ASCII characters plus "ä" (one unit) plus "𝄞" (two units) make 1280 UTF-16 units, which
// fit. One more "k" makes 1281, which is refused. The message states the limit as 2560, twice the
// unit count.
TEST_F(SecretServiceStoreTest, LengthLimitInUtf16Units) {
    // ASCII and an umlaut take one UTF-16 unit each, a character outside the BMP takes two.
    const std::string fitting = secret(std::string(1277, 'k') + "ä𝄞");  // 1280 units
    const std::string longest = secret(std::string(1278, 'k') + "ä𝄞");  // 1281 units
    ASSERT_TRUE(store.set(Service::deepscript, fitting));
    EXPECT_EQ(store.get(Service::deepscript), fitting);

    // The refusal happens before anything is written, so the stored value is still `fitting`.
    auto refused = store.set(Service::deepscript, longest);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().display(),
        "Schlüsselbund-Fehler: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 "
        "chars");
    EXPECT_EQ(store.get(Service::deepscript), fitting) << "the previous secret stays";
}

// secret-tool stores the raw bytes \377\376 and "k", which are not valid UTF-8. get reads this as
// no secret instead of an error, and set replaces the entry, so the count stays at 1.
TEST_F(SecretServiceStoreTest, ForeignEntryThatIsNoTextReadsAsNoneAndIsReplaced) {
    run(fmt::format("printf '\\377\\376k' | secret-tool store --label=foreign service {} user deepscript",
                    service_id));
    ASSERT_EQ(count_entries(service_id, "deepscript"), 1u);
    EXPECT_EQ(store.get(Service::deepscript), std::nullopt);

    const std::string key = secret("replacement-key");
    ASSERT_TRUE(store.set(Service::deepscript, key));
    EXPECT_EQ(store.get(Service::deepscript), key);
    EXPECT_EQ(count_entries(service_id, "deepscript"), 1u);
}

// A store built without an argument uses the service id eu.tarnwick.quillmoor, as the lookup
// shows. Because TearDown only cleans the fixture's own id, this test removes its entry itself.
// The lookup output is compared exactly, so the value is expected without a trailing newline.
TEST_F(SecretServiceStoreTest, EntryShapeSeenByOtherTools) {
    SecretServiceStore real_store;
    const std::string key = secret("shape-check-key");
    ASSERT_TRUE(real_store.set(Service::backend, key));
    EXPECT_EQ(run("secret-tool lookup service eu.tarnwick.quillmoor user backend"), key);
    EXPECT_TRUE(real_store.remove(Service::backend));
    EXPECT_EQ(count_entries("eu.tarnwick.quillmoor", "backend"), 0u);
}

// Two threads each run 15 set-then-get rounds on their own service, so each get must see its own
// last write. Registering only the prefixes is enough for the TearDown scan, since every key
// begins with one of them.
TEST_F(SecretServiceStoreTest, ThreadsMayCallAtTheSameTime) {
    auto hammer = [this](Service service, const std::string& prefix) {
        for (int i = 0; i < 15; ++i) {
            std::string key = prefix + std::to_string(i);
            EXPECT_TRUE(store.set(service, key));
            EXPECT_EQ(store.get(service), key);
        }
    };
    secret("parallel-ds-");
    secret("parallel-crm-");
    {
        std::jthread deepscript(hammer, Service::deepscript, "parallel-ds-");
        std::jthread backend(hammer, Service::backend, "parallel-crm-");
    }
    EXPECT_EQ(store.get(Service::deepscript), "parallel-ds-14");
    EXPECT_EQ(store.get(Service::backend), "parallel-crm-14");
}

// remove_unused_keyring_entry deletes an entry with user "anthropic" under the store's service id.
// It logs at info level only when there was an entry to remove. "old-key" is registered at the
// end, but TearDown still scans for it.
TEST_F(SecretServiceStoreTest, RemovesTheUnusedEntry) {
    store.remove_unused_keyring_entry();
    EXPECT_EQ(log.messages("recorder_core::secrets", spdlog::level::info), std::vector<std::string>{})
        << "nothing to remove, nothing logged";

    run(fmt::format("printf old-key | secret-tool store --label=old service {} user anthropic", service_id));
    ASSERT_EQ(count_entries(service_id, "anthropic"), 1u);
    store.remove_unused_keyring_entry();
    EXPECT_EQ(log.messages("recorder_core::secrets", spdlog::level::info),
              std::vector<std::string>{"removed the unused keyring entry anthropic"});
    EXPECT_EQ(count_entries(service_id, "anthropic"), 0u);
    secret("old-key");
}

}  // namespace
