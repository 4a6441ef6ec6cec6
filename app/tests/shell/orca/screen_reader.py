"""Orca, Debian's screen reader, on the test's display and session bus, with the speech server left out: what it
would say is read from its debug log. A user's keys reach it and the program as real X input (the X server's test
extension, through xdotool), so Orca hears them as it hears a person's key presses.

Everything waits for the utterance it needs with BOUND, a bound that only catches a hang: on a loaded machine Orca
takes half a minute to start and seconds to speak after a key."""

import os
import re
import shutil
import subprocess
import tempfile
import time

BOUND = 90

# Read from its preferences folder when Orca starts: its debug log at the level of what it speaks, written a line at
# a time (a log written in blocks would show an utterance only once the next few kilobytes followed it).
CUSTOMIZATIONS = """import os
from orca import debug
debug.debugLevel = debug.LEVEL_INFO
debug.debugFile = open(os.environ["QM_ORCA_LOG"], "w", buffering=1)
"""

# A line of the log: the utterance, then the voice when it is not the default one and the voice's settings.
UTTERANCE = re.compile(r" - SPEECH OUTPUT: '(.*?)'(?: voice=\S+)?(?:\{.*\})?$")
# The focus moves to another object, and what Orca speaks of it follows until it has handled the event.
FOCUS_MOVES = re.compile(r" - ORCA: Changing locusOfFocus from .* to .*Notify: True$")
EVENT_HANDLED = re.compile(r" - EVENT MANAGER: locusOfFocus: ")


def wait_for(check, what, bound=BOUND):
    """Calls `check` until it answers something true, and answers that; fails after `bound` seconds, telling what
    `check` answered last. `what` may be a function, asked only then for what was awaited and what had come."""
    deadline = time.monotonic() + bound
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            what = what() if callable(what) else what
            raise AssertionError(f"waited {bound} s in vain for {what}; last seen: {str(value)[:2000]}")
        time.sleep(0.1)


def press(*keys):
    """Presses each key (xdotool's names: "Tab", "shift+Tab", "Down", "Return") as a user does, one after another."""
    for key in keys:
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)


class ScreenReader:
    """One Orca for the test's desktop, its speech read from its log."""

    def __init__(self):
        self._folder = tempfile.mkdtemp(prefix="quillmoor-orca-")
        self.log = os.path.join(self._folder, "orca.log")
        preferences = os.path.join(self._folder, "preferences")
        os.makedirs(preferences)
        with open(os.path.join(preferences, "orca-customizations.py"), "w") as file:
            file.write(CUSTOMIZATIONS)
        # Its settings in memory only, not in the user's; no echo of the keys pressed, only what they bring.
        env = dict(os.environ, QM_ORCA_LOG=self.log, GSETTINGS_BACKEND="memory", HOME=self._folder)
        command = ["orca", "--disable", "speech", "--disable", "key-echo", "--user-prefs", preferences]
        # Orca refuses to start beside another Orca of the same user anywhere on the machine (a developer's own
        # screen reader, a second run of the tests): in a process namespace of its own it sees none.
        if subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            command = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child"] + command
        with open(os.path.join(self._folder, "output"), "w") as output:
            self._process = subprocess.Popen(command, env=env, stdout=output, stderr=subprocess.STDOUT)
        # Its first words come once it has read the desktop and listens for events.
        self.wait_said(lambda said: said, "Orca's first words", since=0)

    def stop(self):
        self._process.terminate()
        try:
            self._process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        shutil.rmtree(self._folder, ignore_errors=True)

    def _lines(self):
        if self._process.poll() is not None:
            raise AssertionError(f"Orca ended ({self._process.returncode}): {self._output()}")
        try:
            with open(self.log, encoding="utf-8", errors="replace") as file:
                return file.read().splitlines()
        except FileNotFoundError:
            return []

    def said(self, since=0):
        """The utterances since the `since`-th, in order."""
        utterances = [match.group(1) for match in map(UTTERANCE.search, self._lines()) if match]
        return utterances[since:]

    def focus_moves(self):
        """What Orca said of each object the focus moved to, in order, as one text each: the last one only once Orca
        has handled the move (an object is told in several utterances, such as a list's size and then its row)."""
        moves = []
        told = None
        for line in self._lines():
            if FOCUS_MOVES.search(line):
                told = []
                moves.append(told)
            elif told is not None and (match := UTTERANCE.search(line)):
                told.append(match.group(1))
            elif told is not None and EVENT_HANDLED.search(line):
                told = None
        if told is not None:
            moves.pop()
        return [" ".join(move) for move in moves]

    def wait_focus_moved(self, since, what):
        """Waits until the focus has moved after the `since`-th move and Orca has told of it; answers what it said."""
        def check():
            moves = self.focus_moves()
            return moves if len(moves) > since else None
        return wait_for(check, what)[since]

    def mark(self):
        """Where the next utterance will stand: what follows an action is `said(since=mark())` taken before it."""
        return len(self.said())

    def wait_said(self, matches, what, since):
        """Waits until the utterances since `since` satisfy `matches` (a function of their list) and answers them."""
        def check():
            said = self.said(since)
            return said if matches(said) else None
        try:
            return wait_for(check, what)
        except AssertionError as failure:
            raise AssertionError(f"{failure}\nOrca said since then: {self.said(since)}") from None

    def wait_saying(self, text, since):
        """Waits for an utterance since `since` that holds `text`, and answers the utterances up to it."""
        said = self.wait_said(lambda said: any(text in utterance for utterance in said), f"Orca to say {text!r}",
                              since)
        return said[:next(i for i, utterance in enumerate(said) if text in utterance) + 1]

    def _output(self):
        with open(os.path.join(self._folder, "output"), errors="replace") as file:
            return file.read()[-2000:]
