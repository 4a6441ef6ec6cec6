// Opening the CRM's key page where the desktop has no browser for it: the page learns why. Its own program,
// since the desktop's table of handlers is read once per process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/shell_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(UrlOpener, TheKeysPageWithoutABrowserAnswersWhy) {
    // A desktop that knows no program for web addresses.
    testing_support::TempDir empty;
    for (const char* variable : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
        setenv(variable, empty.path().c_str(), 1);
    }
    testing_support::ShellFixture shell;
    const std::string answer = shell.call("main", "open_backend_keys_page");
    EXPECT_TRUE(answer.starts_with("{\"err\":\"Browser konnte nicht geöffnet werden: ")) << answer;
}

}  // namespace
