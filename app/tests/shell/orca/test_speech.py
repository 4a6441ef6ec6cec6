"""What Orca says to a user of the real program, who reaches it by keyboard: the settings' key field, the call list, a
failed command's error, the recorder while a recording runs and the prompt after it, a call's transcript line by line
and a speaker renamed.

One screen reader and one program serve every test: each starts from a row of the list clicked with the mouse, as a
user sets the place to go on from by keyboard."""

import datetime
import subprocess
import unittest

import pyatspi

from program import Program, click, find, focus, nodes, showing
from screen_reader import ScreenReader, press, wait_for

MISSING_KEY = "API-Schlüssel für DeepScript fehlt – bitte in den Einstellungen eintragen."


def ago(hours):
    """A time `hours` before now as the store writes it: the calls are recent, so that their audio is kept."""
    return (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=hours)).isoformat("T", "seconds")


# The calls in the list, newest first: their titles are what a user tells them apart by.
CALLS = [
    {"app": "Microsoft Teams", "title": "Angebot Müller", "status": "done", "language": "de",
     "started_at": ago(5), "ended_at": ago(4.8), "transcribed_at": ago(4.7)},
    {"app": "Zoom", "title": "Rückruf Schmidt", "status": "awaiting_decision", "started_at": ago(6),
     "ended_at": ago(5.9)},
    {"app": "Webex", "title": "Wochenplanung", "status": "done", "language": "de",
     "started_at": ago(7), "ended_at": ago(6.5), "transcribed_at": ago(6.4)},
    {"app": "Skype", "title": "Support-Anfrage", "status": "done", "language": "de",
     "started_at": ago(8), "ended_at": ago(7.8), "transcribed_at": ago(7.7)},
]
# The transcript of "Angebot Müller": speaker key, start, end, text; "Ich" and "Sprecher 1" are the speakers' names.
LINES = [
    ("me", 0.0, 4.0, "Guten Morgen, hier spricht Anna Berger."),
    ("remote:1", 4.5, 9.0, "Morgen! Es geht um das Angebot vom Montag."),
    ("me", 9.5, 14.0, "Genau, die Preise stehen auf Seite zwei."),
]
NAMES = {"me": "Ich", "remote:1": "Sprecher 1"}
# The detail pane's name, which Orca speaks when it takes the focus.
PANE = "Ausgewähltes Gespräch"
# The prompt's controls in the order of Tab.
PROMPT_CONTROLS = [(pyatspi.ROLE_COMBO_BOX, "Sprache des Gesprächs"), (pyatspi.ROLE_PUSH_BUTTON, "Transkribieren"),
                   (pyatspi.ROLE_PUSH_BUTTON, "Verwerfen")]
# The keys a walk by Tab may take to pass the speakers' buttons and the player before the transcript's lines.
TABS_TO_THE_LINES = 20


def setUpModule():
    global reader, program, main
    program = Program(CALLS, {"Microsoft Teams": LINES})
    try:
        main = program.window("Quillmoor")
        reader = ScreenReader()
    except BaseException:
        program.remove()
        raise


def tearDownModule():
    reader.stop()
    program.remove()


def row(title):
    """The list's entry of the call of that title."""
    def entry(node):
        return title in (node.name or "") and node.getState().contains(pyatspi.STATE_FOCUSABLE)
    return find(main, f"the list's entry of {title!r}", entry)


def button(window, name):
    return find(window, f"the button {name!r}",
                lambda node: node.getRole() == pyatspi.ROLE_PUSH_BUTTON and name in (node.name or ""))


def start_at(title):
    """Clicks the call's entry in the list and waits until Orca has told of it: the keys go on from there."""
    focus(main)
    since = len(reader.focus_moves())
    click(row(title))
    wait_for(lambda: any(title in move for move in reader.focus_moves()[since:]),
             lambda: f"Orca to tell of {title!r}; it told of {reader.focus_moves()[since:]}")


def next_words(key):
    """Presses the key and answers what Orca says of the object the focus moves to."""
    since = len(reader.focus_moves())
    press(key)
    return reader.wait_focus_moved(since, f"the focus to move after {key}")


def calls_in(utterance):
    """The titles of the calls the utterance speaks of."""
    return [call["title"] for call in CALLS if call["title"] in utterance]


def lines_in(utterance):
    """The transcript's lines whose text the utterance holds, by number."""
    return [number for number, (_, _, _, text) in enumerate(LINES) if text in utterance]


class CallList(unittest.TestCase):
    def test_the_list_is_one_tab_stop_whose_arrow_keys_speak_the_calls_in_order(self):
        start_at("Angebot Müller")
        # From the call clicked Shift+Tab leaves the list for the control before it, and Tab comes back to that call.
        self.assertIn("Einstellungen", next_words("shift+Tab"))
        self.assertEqual(calls_in(next_words("Tab")), ["Angebot Müller"])
        # One Tab from the selected call reaches the pane; Shift+Tab comes back to the selected call.
        self.assertIn(PANE, next_words("Tab"))
        self.assertEqual(calls_in(next_words("shift+Tab")), ["Angebot Müller"])
        for call in CALLS[1:]:
            self.assertEqual(calls_in(next_words("Down")), [call["title"]])
        # From any call Tab leaves the list for the pane, and the list is entered again on the selected call, as
        # the pane shows it: the arrow keys only move the focus, Enter selects.
        self.assertIn(PANE, next_words("Tab"))
        self.assertEqual(calls_in(next_words("shift+Tab")), ["Angebot Müller"])


class ApiKey(unittest.TestCase):
    def test_its_field_on_the_settings_page_tells_whether_a_key_is_stored(self):
        start_at("Angebot Müller")
        tab_until_focused(main, pyatspi.ROLE_LINK, "Einstellungen", 1, key="shift+Tab")
        press("Return")
        # No key is stored in the test's keyring: the field is described by the state beside it.
        self.assertIn("fehlt", tab_until_focused(main, pyatspi.ROLE_PASSWORD_TEXT, "DeepScript-Schlüssel", 5))
        # Back to the list, where the other tests start.
        tab_until_focused(main, pyatspi.ROLE_LINK, "← Zurück", 1, key="shift+Tab")
        press("Return")
        row("Angebot Müller")


class Transcript(unittest.TestCase):
    def test_each_line_is_spoken_with_its_speaker_and_text_in_reading_order(self):
        start_at("Angebot Müller")
        stops = []
        while not stops or lines_in(stops[-1]) != [len(LINES) - 1]:
            self.assertLess(len(stops), TABS_TO_THE_LINES + len(LINES),
                            f"Tab never reached the transcript's last line alone; Orca said at each stop: {stops}")
            stops.append(next_words("Tab"))
        # A stop is a line's when it holds the text of one line: its control speaks the speaker with the text.
        lines = [stop for stop in stops if len(lines_in(stop)) == 1]
        self.assertEqual([lines_in(stop)[0] for stop in lines], list(range(len(LINES))), stops)
        for stop in lines:
            speaker = LINES[lines_in(stop)[0]][0]
            self.assertIn(NAMES[speaker], stop)

    # After the lines: once the name field has gone, Orca's WebKitGTK script keeps its caret in the pane and takes
    # the pane's next focus event for that caret, saying nothing of it.
    def test_then_a_speaker_renamed_by_keyboard_leaves_the_focus_spoken_on_its_edit_button(self):
        start_at("Angebot Müller")
        click(button(main, "Sprecher 1 umbenennen"))
        self.assertIn("push button", self.rename(["type", "Bea"], "Bea"))
        # Back to its standard name, all by keyboard from the button the rename left: the field emptied, as its
        # placeholder tells.
        press("Return")
        self.assertIn("push button", self.rename(["key", "BackSpace"], "Sprecher 1"))

    def rename(self, keys, name):
        """Edits the open name field with the xdotool command `keys` and confirms with Return; answers what Orca said
        when the focus came to the edit button of the speaker's new `name`."""
        wait_for(lambda: (focused(main) or (None,))[0] == pyatspi.ROLE_ENTRY, "the focus in the name field")
        subprocess.run(["xdotool", keys[0], "--clearmodifiers", keys[1]], check=True)
        since = len(reader.focus_moves())
        press("Return")
        return wait_for(lambda: next((move for move in reader.focus_moves()[since:] if f"{name} umbenennen" in move),
                                     None),
                        lambda: f"Orca to tell of the edit button of {name!r}; "
                                f"it told of {reader.focus_moves()[since:]}")


class FailedCommand(unittest.TestCase):
    def test_the_error_of_a_failed_command_is_spoken(self):
        start_at("Rückruf Schmidt")
        tab_until_focused(main, pyatspi.ROLE_PUSH_BUTTON, "Transkribieren", 20)
        since = reader.mark()
        press("Return")
        reader.wait_saying(MISSING_KEY, since)


class Recording(unittest.TestCase):
    def test_the_recorder_tells_that_it_records_and_the_prompt_which_call_it_asks_about(self):
        # Twice: the second call's prompt is reached by keyboard as the first's was.
        for _ in range(2):
            focus(main)
            click(button(main, "● Aufnahme"))
            recorder = recorder_window()
            focus(recorder)
            stop = tab_until_focused(recorder, pyatspi.ROLE_PUSH_BUTTON, "■ Stopp", 5)
            self.assertIn("Aufnahme läuft", stop)
            self.assertIn("Manuell", stop)
            press("Return")

            prompt = program.window("Gespräch beendet")
            focus(prompt)
            # Each of its controls tells the call it decides on.
            for role, name in PROMPT_CONTROLS:
                self.assertRegex(tab_until_focused(prompt, role, name, 5), r"Manuell · \d+ min")
            # The call is left for another time: the prompt goes, and the main window is the user's again.
            press("Return")
            wait_for(lambda: not showing(prompt), "the prompt to go after \"Verwerfen\"")


def recorder_window():
    """The recorder: the program's window that holds the button "■ Stopp"."""
    def stop_button(frame):
        return any(node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == "■ Stopp" for node in nodes(frame))

    def shown():
        application = main.getApplication()
        application.clear_cache()
        return next((frame for frame in application if frame is not None and frame.name == "Quillmoor"
                     and showing(frame) and stop_button(frame)), None)
    return wait_for(shown, "the recorder's window")


def focused(window):
    """Where the window's focus is as AT-SPI tells it (not Orca, to whom focus changes of a window left a moment ago
    may still be arriving): the role and name of the deepest focused object, or None."""
    where = None
    for node in nodes(window):
        node.clear_cache()
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            where = (node.getRole(), node.name)
    return where


def tab_until_focused(window, role, name, tabs, key="Tab"):
    """Presses Tab (or `key`), each time once the window's focus has moved, until its control `name` has the focus;
    answers what Orca said when the focus came to it."""
    since = len(reader.focus_moves())
    for _ in range(tabs):
        before = focused(window)
        if before == (role, name):
            break
        press(key)
        wait_for(lambda: (now := focused(window)) is not None and now != before, f"the focus to move from {before}")
    if focused(window) != (role, name):
        raise AssertionError(f"{tabs} Tabs did not reach {name!r}; the focus is on {focused(window)}")

    def told():
        return next((move for move in reader.focus_moves()[since:] if name in move), None)
    return wait_for(told, lambda: f"Orca to tell of {name!r}; it told of {reader.focus_moves()[since:]}")


if __name__ == "__main__":
    unittest.main()
