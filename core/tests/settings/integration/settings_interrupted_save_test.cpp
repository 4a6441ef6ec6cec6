// A save killed at any moment leaves the old or the new complete settings file, never a mix or an empty one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "recorder_core/settings/settings.hpp"
#include "support/temp_dir.hpp"
#include "support/whole_file.hpp"

namespace {

using testing_support::read_file;

using recorder_core::settings::Layout;
using recorder_core::settings::Settings;

// A child process saves two different records in turn without end, and the parent kills it after a
// random 0–20 ms. After each kill the file must equal one of the two complete texts, and only the
// file and its ".tmp" may be left in the folder. The 400 vocabulary terms make the second file
// long, so that a kill can land in the middle of writing it.
TEST(SettingsInterruptedSave, LeavesOldOrNewCompleteFile) {
    testing_support::TempDir dir;
    const auto path = dir / "settings.json";
    Settings first;
    Settings second;
    second.language = "fr";
    for (int i = 0; i < 400; ++i) {
        second.vocabulary.push_back("Fachbegriff Nummer " + std::to_string(i));  // a file of several pages
    }
    const std::string first_text = to_json(first, Layout::indented);
    const std::string second_text = to_json(second, Layout::indented);
    ASSERT_TRUE(first.save(path));

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 20000);
    std::set<std::string> seen;
    for (int round = 0; round < 150; ++round) {
        // The child never leaves the save loop and ends only by SIGKILL, so no test code after the
        // fork runs in it.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned i = 0;; ++i) {
                (void)(i % 2 == 0 ? second : first).save(path);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const std::string content = read_file(path);
        ASSERT_TRUE(content == first_text || content == second_text)
            << "round " << round << ": " << content.size() << " bytes";
        seen.insert(content);
        // A ".tmp" left by a killed save is allowed here; any other name in the folder would be a
        // stray file from saving.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "settings.json" || name == "settings.json.tmp") << name;
        }
        // "de" is the default language, so load must agree with whichever complete text is on
        // disk.
        EXPECT_EQ(Settings::load(path).language, content == first_text ? "de" : "fr");
    }
    // Both texts must have been found after the kills; this shows the kills landed both after odd
    // and after even saves.
    EXPECT_EQ(seen.size(), 2u) << "the kills should have caught both texts";
}

}  // namespace
