"""What Orca says to a user of the real program, who reaches it by keyboard: a call's transcript line by line and a
failed command's error.

One screen reader and one program serve every test: each starts from a row of the list clicked with the mouse, as a
user sets the place to go on from by keyboard."""

import datetime
import unittest

import pyatspi

from program import Program, click, find, focus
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


def start_at(title):
    """Clicks the call's entry in the list and waits until Orca has told of it: the keys go on from there."""
    focus(main)
    since = len(reader.focus_moves())
    click(row(title))
    wait_for(lambda: any(title in move for move in reader.focus_moves()[since:]), f"Orca to tell of {title!r}")


def next_words(key):
    """Presses the key and answers what Orca says of the object the focus moves to."""
    since = len(reader.focus_moves())
    press(key)
    return reader.wait_focus_moved(since, f"the focus to move after {key}")


def tab_to(text, tabs):
    """Presses Tab, each time once Orca has spoken of the last stop, until it says `text`; answers what it said at
    each stop on the way."""
    stops = []
    for _ in range(tabs):
        stops.append(next_words("Tab"))
        if text in stops[-1]:
            return stops
    raise AssertionError(f"{tabs} Tabs did not reach {text!r}; Orca said at each stop: {stops}")


def lines_in(utterance):
    """The transcript's lines whose text the utterance holds, by number."""
    return [number for number, (_, _, _, text) in enumerate(LINES) if text in utterance]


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


class FailedCommand(unittest.TestCase):
    def test_the_error_of_a_failed_command_is_spoken(self):
        start_at("Rückruf Schmidt")
        tab_to("Transkribieren", 20)
        since = reader.mark()
        press("Return")
        reader.wait_saying(MISSING_KEY, since)


if __name__ == "__main__":
    unittest.main()
