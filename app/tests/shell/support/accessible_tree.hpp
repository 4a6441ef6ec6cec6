#pragma once
// The program's windows as a screen reader reads them: their accessibility trees over AT-SPI, from the
// registry that the test's session bus starts. The program shows its tree there only with its accessibility
// bridge on (accessible_environment()).
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A box on the screen, in the display's pixels.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(const Box& inner) const;
};

struct AccessibleObject {
    std::string role;  // as the registry names it: "push button", "combo box"
    std::string name;
    std::vector<std::string> texts;  // its text, cut where it holds another object; none when it has no text
    Box box;
    bool focused = false;
};

// A shown window of the program and every object inside it, in the order of the tree.
struct AccessibleWindow {
    std::string title;
    Box box;
    std::vector<AccessibleObject> objects;

    // Whether an object of `role` is named `name`.
    bool has(const std::string& role, const std::string& name) const;
    // Whether `text` is an object's name or a piece of its text, spaces folded.
    bool tells(const std::string& text) const;
    // The object that has the keyboard's focus (the innermost of those that say so), or none.
    const AccessibleObject* focused() const;
    // One line per object (role, name, texts, box), for the message of a failure.
    std::string describe() const;
};

// What the program's environment needs for its windows to be in the registry.
std::map<std::string, std::string> accessible_environment();

// The shown windows of the process `pid` with their objects, read anew.
std::vector<AccessibleWindow> accessible_windows(pid_t pid);

// Performs the first action (the click of a button, the jump of a link) of the first object of `role` named
// `name` in a shown window of the process `pid`; answers whether there was one to act on.
bool act_on(pid_t pid, const std::string& role, const std::string& name);

}  // namespace testing_support
