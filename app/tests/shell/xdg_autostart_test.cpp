/*
 * Checks XdgAutostart against a temporary folder: the exact desktop entry it writes, the
 * owner-only folder it creates, switching on and off twice in a row, no leftover temporary file
 * after a failed write, and escaping of the program path in Exec.
 */
#include <gtest/gtest.h>

#include "shell/gtk_seams.hpp"
#include "support/temp_dir.hpp"
#include "support/whole_file.hpp"

using quillmoor_lib::shell::XdgAutostart;

namespace {

using testing_support::read_file;

TEST(XdgAutostart, EntryStartsTheProgramWithTheAutostartArgument) {
    testing_support::TempDir dir;
    const auto entry = dir / "autostart" / "eu.tarnwick.quillmoor.desktop";
    // The space in the path is why Exec quotes the program in the expected text below.
    XdgAutostart autostart(entry, "/opt/Quill moor/quillmoor");
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_EQ(autostart.is_enabled(), true);
    EXPECT_EQ(
        read_file(entry),
        "[Desktop Entry]\nType=Application\nName=Quillmoor\nExec=\"/opt/Quill moor/quillmoor\" --autostart\n"
        "Terminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
    // owner_all is read, write and execute for the owner only, with nothing for group or others.
    EXPECT_EQ(std::filesystem::status(dir / "autostart").permissions(), std::filesystem::perms::owner_all);
    ASSERT_TRUE(autostart.set_enabled(true));  // idempotent
    ASSERT_TRUE(autostart.set_enabled(false));
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.set_enabled(false));  // already off
}

TEST(XdgAutostart, AnEntryThatCannotBeWrittenLeavesNoTemporaryOne) {
    testing_support::TempDir dir;
    const auto entry = dir / "autostart" / "eu.tarnwick.quillmoor.desktop";
    // A directory at the entry's own path makes the write fail; it must survive, and no
    // "<entry>.tmp" may be left beside it.
    std::filesystem::create_directories(entry / "in the way");
    XdgAutostart autostart(entry, "/usr/bin/quillmoor");
    EXPECT_FALSE(autostart.set_enabled(true));
    EXPECT_TRUE(std::filesystem::is_directory(entry / "in the way"));
    EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));
}

TEST(XdgAutostart, ReservedCharactersOfThePathAreEscaped) {
    EXPECT_NE(XdgAutostart::entry_text("/a\"b$c`d\\e").find(R"(Exec="/a\\"b\\$c\\`d\\\\e" --autostart)"),
              std::string::npos)
        << XdgAutostart::entry_text("/a\"b$c`d\\e");
}

}  // namespace
