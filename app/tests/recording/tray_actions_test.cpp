// The tray's menu entries when the system refuses new threads: nothing is thrown back into the toolkit's
// callback; "record" logs why it did nothing, and "quit" still ends the program.
#include "quillmoor_lib/recording/tray_actions.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_audio/platform/fake/fake_audio_system.hpp"
#include "support/capture_sink.hpp"
#include "support/no_new_threads.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_root.hpp"
#include "support/test_app.hpp"

using namespace quillmoor_lib;
using namespace quillmoor_lib::recording;

namespace {

// Runs the menu entry `item` with no new thread to be had, in a child process, and prints to its error
// output what it logged at Error and how often the program was ended.
void click_without_threads(std::string_view item) {
    testing_support::TestApp app(
        std::nullopt, {.audio_system = std::make_shared<recorder_audio::platform::fake::FakeAudioSystem>()});
    testing_support::CaptureSink log;
    if (!testing_support::refuse_new_threads()) {
        std::fprintf(stderr, "the thread filter could not be installed\n");
        _exit(2);
    }
    int ended = 0;
    on_tray_menu_event(app.handle(), item, [&] { ++ended; });
    for (const auto& message : log.messages("quillmoor_lib::tray", spdlog::level::err)) {
        std::fprintf(stderr, "error: %s\n", message.c_str());
    }
    std::fprintf(stderr, "recording: %s, ended %d times\n",
                 app.state().recording().state().recording ? "yes" : "no", ended);
    _exit(0);
}

TEST(TrayActionsWithoutThreads, EachEntrySaysWhatBecameOfItsClick) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the test app runs threads of its own
    testing_support::TempDir children;
    testing_support::TempRootIn children_files(children.path());
    struct Case {
        const char* item;
        const char* printed;
    };
    const Case cases[] = {
        {"record",
         "error: could not start the manual recording from tray: Resource temporarily unavailable\n"
         "recording: no, ended 0 times"},
        {"quit",
         "error: could not start the quit from tray on a thread of its own: Resource temporarily "
         "unavailable\n"
         "recording: no, ended 1 times"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(click_without_threads(c.item), testing::ExitedWithCode(0), c.printed) << c.item;
    }
}

}  // namespace
