/*
 * Checks that the tray item registers with a tray host that appears on the bus after it was built,
 * shows the expected properties and menu, and passes menu clicks and activations to the two
 * callbacks given to Tray::build. The TrayHost stands in for the desktop's host: it owns the
 * watcher name, records registrations, reads the menu and sends clicks.
 */
#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include "support/gtk_loop.hpp"
#include "support/tray_host.hpp"

using namespace quillmoor_lib::shell;
using testing_support::run_until;
using testing_support::TrayHost;

namespace {

TEST(Tray, RegistersWhenAHostAppearsAndAnswersItsMenuAndClicks) {
    ASSERT_TRUE(testing_support::init_gtk());
    std::vector<std::string> clicked;
    int activations = 0;
    // The first callback gets each clicked entry's id and the second counts activations; the test
    // holds both through references, so they must outlive the tray.
    auto tray = Tray::build({[&](std::string_view id) { clicked.emplace_back(id); }, [&] { ++activations; }});
    ASSERT_TRUE(tray) << tray.error();

    // No tray host on the bus yet: the item waits for one.
    TrayHost host;
    ASSERT_TRUE(host.owns_watcher_name());
    ASSERT_TRUE(run_until([&] { return !host.registered().empty(); }));
    EXPECT_TRUE(host.registered().front().starts_with("org.kde.StatusNotifierItem-"));

    // Properties come back in printed GVariant form, so strings keep their single quotes.
    EXPECT_EQ(host.item_property("Title"), "'Quillmoor'");
    EXPECT_EQ(host.item_property("ItemIsMenu"), "false");
    EXPECT_EQ(host.item_property("Menu"), "'/MenuBar'");
    EXPECT_EQ(host.item_property("ToolTip"), "('', [], 'Quillmoor', '')");

    const auto menu = host.menu();
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].label, "Öffnen");
    EXPECT_EQ(menu[1].label, "Aufnahme manuell starten");
    EXPECT_EQ(menu[2].type, "separator");
    EXPECT_EQ(menu[3].label, "Beenden");
    for (const auto& entry : menu) {
        EXPECT_TRUE(entry.enabled);
        if (entry.type != "separator") {
            ASSERT_TRUE(host.click(entry.id)) << entry.label;
        }
    }
    // Clicks reach the tray through the event loop, so the three ids are awaited rather than
    // checked at once.
    ASSERT_TRUE(run_until([&] { return clicked.size() == 3; }));
    EXPECT_EQ(clicked, (std::vector<std::string>{"open", "record", "quit"}));

    // A right click is the host's business (it shows the menu); only the left click activates.
    ASSERT_TRUE(host.context_menu());
    ASSERT_TRUE(host.activate());
    EXPECT_EQ(activations, 1);
}

}  // namespace
