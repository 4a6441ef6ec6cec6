// The program's own windows as a screen-reader user and a user of large text meet them: every text a window
// shows is in its accessibility tree, and at twice the text size every control still lies inside its window.
// The recording is started and stopped, and the settings are opened, through the controls' own actions over
// AT-SPI, as assistive technology does.
#include <gtest/gtest.h>

#include <regex>

#include "support/accessible_tree.hpp"
#include "support/gtk_loop.hpp"
#include "support/integration/pulse_app.hpp"
#include "support/program_run.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using testing_support::AccessibleWindow;
using testing_support::ProgramRun;
using testing_support::run_until;

namespace {

class ProgramWindows : public testing_support::WithSessionKeyring {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::init_gtk());
        ASSERT_TRUE(keyring_->ready());
    }

    std::unique_ptr<ProgramRun> start(std::map<std::string, std::string> environment = {}) {
        environment.merge(testing_support::accessible_environment());
        return std::make_unique<ProgramRun>(home_.path(), std::vector<std::string>{}, std::move(environment));
    }

    // The shown window of the program that holds a `role` named `name`, once the page has drawn it.
    static std::optional<AccessibleWindow> window_with(const ProgramRun& program, const std::string& role,
                                                       const std::string& name) {
        std::optional<AccessibleWindow> found;
        run_until([&] {
            for (auto& window : testing_support::accessible_windows(program.pid())) {
                if (window.has(role, name)) {
                    found = std::move(window);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Waits for the window holding `role` `name` to tell every one of `texts` (the tree follows the page a
    // little later) and answers the texts it does not tell, with the tree, for the message of a failure.
    static std::string untold(const ProgramRun& program, const std::string& role, const std::string& name,
                              const std::vector<std::string>& texts) {
        std::string missing = "no shown window holds " + role + " \"" + name + "\"";
        run_until(
            [&] {
                const auto window = window_with(program, role, name);
                if (!window) {
                    return false;
                }
                missing.clear();
                for (const auto& text : texts) {
                    if (!window->tells(text)) {
                        missing += "\"" + text + "\" ";
                    }
                }
                if (!missing.empty()) {
                    missing += "\n" + window->describe();
                }
                return missing.empty();
            },
            30s);
        return missing;
    }

    // Waits for every object of the window holding `role` `name` to lie inside it, and answers those that do
    // not, with the tree.
    static std::string outside(const ProgramRun& program, const std::string& role, const std::string& name) {
        std::string found = "no shown window holds " + role + " \"" + name + "\"";
        run_until(
            [&] {
                const auto window = window_with(program, role, name);
                if (!window) {
                    return false;
                }
                found.clear();
                for (const auto& object : window->objects) {
                    // A closed selection list's entries are no part of the window.
                    const bool drawn = object.box.width > 0 && object.box.height > 0 &&
                                       object.role != "menu" && object.role != "menu item";
                    if (drawn && !window->box.contains(object.box)) {
                        found += object.role + " \"" + object.name + "\" ";
                    }
                }
                if (!found.empty()) {
                    found += "\n" + window->describe();
                }
                return found.empty();
            },
            30s);
        return found;
    }

    testing_support::TempDir home_;
    app_testing::CallSoundServer sound_;
};

TEST_F(ProgramWindows, EveryWindowTellsTheTextsItShows) {
#ifdef QM_PAGE_NOT_BUILT
    GTEST_SKIP() << "the front end is not built (ui/dist): scripts/test-ui builds it";
#endif
    auto program = start();
    ASSERT_TRUE(window_with(*program, "push button", "● Aufnahme")) << program->error_output();

    ASSERT_TRUE(testing_support::act_on(program->pid(), "link", "Einstellungen"));
    // The texts of the settings that WebKitGTK left out (the program updates itself here: no hint of updates
    // by hand is shown).
    EXPECT_EQ(untold(*program, "push button", "Nach Updates suchen",
                     {"fehlt", "Status", "Nicht angemeldet",
                      "Nimmt 5 Sekunden auf und zeigt den Pegel beider Spuren.",
                      "Gilt für neue Transkriptionen.", "Version", "s", "Tage"}),
              "");

    ASSERT_TRUE(testing_support::act_on(program->pid(), "link", "← Zurück"));
    ASSERT_TRUE(window_with(*program, "push button", "● Aufnahme"));
    ASSERT_TRUE(testing_support::act_on(program->pid(), "push button", "● Aufnahme"));
    EXPECT_EQ(untold(*program, "push button", "■ Stopp", {"● Aufnahme läuft", "Manuell", "·"}), "");
    const auto recorder = window_with(*program, "push button", "■ Stopp");
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(std::ranges::any_of(recorder->objects,
                                    [](const testing_support::AccessibleObject& object) {
                                        return std::ranges::any_of(object.texts, [](const std::string& text) {
                                            return std::regex_match(text, std::regex("[0-9]{2,}:[0-9]{2}"));
                                        });
                                    }))
        << "the elapsed time is not told\n"
        << recorder->describe();

    ASSERT_TRUE(testing_support::act_on(program->pid(), "push button", "■ Stopp"));
    EXPECT_EQ(untold(*program, "push button", "Transkribieren", {"Manuell", "·", "1 min"}), "");
}

// At 200 % the engine zooms the page twice: the small windows grow with it and keep every control inside.
TEST_F(ProgramWindows, TheSmallWindowsHoldEveryControlAtTwiceTheTextSize) {
#ifdef QM_PAGE_NOT_BUILT
    GTEST_SKIP() << "the front end is not built (ui/dist): scripts/test-ui builds it";
#endif
    auto program = start({{"GDK_DPI_SCALE", "2"}});
    ASSERT_TRUE(window_with(*program, "push button", "● Aufnahme")) << program->error_output();

    ASSERT_TRUE(testing_support::act_on(program->pid(), "push button", "● Aufnahme"));
    EXPECT_EQ(outside(*program, "push button", "■ Stopp"), "");
    EXPECT_TRUE(testing_support::shown_window("Quillmoor", 600, 400))
        << testing_support::describe_shown_windows();

    ASSERT_TRUE(testing_support::act_on(program->pid(), "push button", "■ Stopp"));
    EXPECT_EQ(outside(*program, "push button", "Transkribieren"), "");
    EXPECT_TRUE(testing_support::shown_window("Gespräch beendet", 800, 360))
        << testing_support::describe_shown_windows();
}

}  // namespace

namespace {

// Tab goes round the controls of the main window and stays in the page: left to itself WebKitGTK handed the
// focus on from the last control to the window around the page, where a screen reader found nothing named.
TEST_F(ProgramWindows, TabGoesRoundTheControlsOfTheMainWindow) {
#ifdef QM_PAGE_NOT_BUILT
    GTEST_SKIP() << "the front end is not built (ui/dist): scripts/test-ui builds it";
#endif
    auto program = start();
    ASSERT_TRUE(window_with(*program, "push button", "● Aufnahme")) << program->error_output();
    ASSERT_TRUE(run_until([] { return testing_support::shown_main().has_value(); }));
    const unsigned long main = testing_support::shown_main()->id;
    // A window with no call has three Tab stops ("● Aufnahme", "Einstellungen", the pane): twice round them.
    std::vector<std::string> stops;
    for (int press = 0; press < 6; ++press) {
        testing_support::press_key(main, "Tab");
        const std::string before = stops.empty() ? "" : stops.back();
        std::string now;
        run_until(
            [&] {
                const auto window = window_with(*program, "push button", "● Aufnahme");
                const auto* focused = window ? window->focused() : nullptr;
                now = focused == nullptr ? "nothing" : focused->role + " \"" + focused->name + "\"";
                return now != before;
            },
            30s);
        stops.push_back(now);
    }
    std::string unnamed;
    for (const auto& stop : stops) {
        if (stop == "nothing" || stop.ends_with("\"\"")) {
            unnamed += stop + "; ";
        }
    }
    std::string all;
    for (const auto& stop : stops) {
        all += stop + "; ";
    }
    EXPECT_EQ(unnamed, "") << "the stops of Tab: " << all;
}

}  // namespace
