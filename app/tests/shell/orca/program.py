"""The real program as a user starts it, in a home folder of the test's own with calls already in its store, its
windows found over AT-SPI (the tree Orca reads) and reached with the mouse as a user's hand does."""

import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import wave

import pyatspi
import Xlib.display
from gi.repository import GLib

from screen_reader import wait_for

PROGRAM = os.environ.get("QM_PROGRAM", "")
DATA = ".local/share/eu.tarnwick.quillmoor"


class Program:
    """The program's process with its home folder. `calls` are rows of the calls table (a dict of columns each);
    `segments` maps a call's app to its transcript lines (speaker key, start, end, text)."""

    def __init__(self, calls, segments):
        self.home = tempfile.mkdtemp(prefix="quillmoor-orca-home-")
        self._process = None
        # The program makes its store, with the tables of its version, at its first start; the calls are written
        # into it between that start and the next, as earlier sessions would have left them.
        self._start(["--autostart"])
        store = os.path.join(self.home, DATA, "calls.sqlite")
        wait_for(lambda: _migrated(store), "the program's store")
        self.end()
        self._seed(store, calls, segments)
        self._start([])

    def _start(self, arguments):
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {key: value for key, value in os.environ.items()
               if key not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=runtime, TZ="Europe/Berlin")
        with open(os.path.join(self.home, "output.txt"), "a") as output:
            self._process = subprocess.Popen([PROGRAM] + arguments, env=env, stdout=output, stderr=output)

    def end(self):
        if self._process.poll() is None:
            self._process.kill()
        self._process.wait()

    def remove(self):
        self.end()
        shutil.rmtree(self.home, ignore_errors=True)

    def output(self):
        with open(os.path.join(self.home, "output.txt"), errors="replace") as file:
            return file.read()[-4000:]

    def _seed(self, store, calls, segments):
        recordings = os.path.join(self.home, "recordings")
        os.makedirs(recordings)
        with sqlite3.connect(store) as db:
            for number, call in enumerate(calls):
                # Each call's two tracks: a second of silence in the recorder's format.
                tracks = {}
                for track in ("mic", "out"):
                    tracks[f"{track}_path"] = os.path.join(recordings, f"{number}-{track}.wav")
                    with wave.open(tracks[f"{track}_path"], "wb") as audio:
                        audio.setnchannels(1)
                        audio.setsampwidth(2)
                        audio.setframerate(16000)
                        audio.writeframes(b"\0\0" * 16000)
                row = dict({"interrupted": 0, "audio_deleted": 0}, **tracks, **call)
                columns = ", ".join(row)
                places = ", ".join("?" * len(row))
                call_id = db.execute(f"INSERT INTO calls ({columns}) VALUES ({places})", list(row.values())).lastrowid
                for seq, (speaker, start, end, text) in enumerate(segments.get(call["app"], [])):
                    db.execute("INSERT INTO segments (call_id, seq, speaker, start_ts, end_ts, text) "
                               "VALUES (?, ?, ?, ?, ?, ?)", (call_id, seq, speaker, start, end, text))

    def window(self, title):
        """The program's shown window of that title in the accessibility tree."""
        def find():
            for application in pyatspi.Registry.getDesktop(0):
                if application is None or application.get_process_id() != self._process.pid:
                    continue
                application.clear_cache()
                for frame in application:
                    if frame is not None and frame.name == title and showing(frame):
                        return frame
            return None
        return wait_for(find, f"the window {title!r} of the program\n{self.output()}")


def _migrated(store):
    if not os.path.exists(store):
        return False
    try:
        with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
            return db.execute("PRAGMA user_version").fetchone()[0] > 0
    except sqlite3.Error:
        return False


def showing(node):
    node.clear_cache()
    return node.getState().contains(pyatspi.STATE_SHOWING)


def nodes(root):
    """Every object under `root`, depth first, in the order of the tree. An object that goes while the walk comes to
    it (the page swapped for another, such as the settings for the list) is left out with what was under it: its
    application answers for it no more, and a wait for what the new page holds walks again."""
    try:
        children = list(root)
    except GLib.GError:
        return
    for child in children:
        if child is not None:
            yield child
            yield from nodes(child)


def find(root, what, matches):
    """The first object under `root` that `matches`, waited for (the page fills its tree after the window shows)."""
    return wait_for(lambda: next((node for node in nodes(root) if matches(node)), None), what)


def click(node):
    """Moves the mouse to the middle of the object on the screen and clicks it, as a user does, once the pointer is
    over the object's window.

    A tooltip of the program stays where it was shown until the program has seen the pointer leave it: the pointer
    that rested on "● Aufnahme" while the recorder and the prompt came and went brings its tooltip below it, over the
    list's first row. A click that follows the move at once, before the program has taken the tooltip down, lands on
    the tooltip, and the page never hears of it."""
    frame = frame_of(node)
    window = int(x_window(frame))
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    # xdotool's --sync waits for the pointer to move: where it already is (a second click on the same row), that
    # wait lasted until xdotool gave up, some 15 s later.
    where = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
    if not where.startswith(f"X={x}\nY={y}\n"):
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    wait_for(lambda: window_under_pointer() == window,
             lambda: f"the pointer over the window of {frame.name!r} ({window:#x}), not {window_under_pointer():#x}")
    subprocess.run(["xdotool", "click", "1"], check=True)


def frame_of(node):
    """The window that holds the object in the accessibility tree."""
    while node.getRole() != pyatspi.ROLE_FRAME:
        node = node.parent
    return node


def window_under_pointer():
    """The X id of the top-level window that the pointer is over, which a click goes to (the display has no window
    manager, so the program's windows are the screen's own top-level ones)."""
    display = Xlib.display.Display()
    try:
        child = display.screen().root.query_pointer().child
        return child.id if child else 0
    finally:
        display.close()


def x_window(frame):
    """The X id of the shown window of that frame: the one of its title and size (the recorder has the main window's
    title)."""
    box = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    size = f"Geometry: {box.width}x{box.height}"

    def window():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(frame.name)}$"],
                               capture_output=True, text=True).stdout.split()
        return next((id for id in found if size in subprocess.run(["xdotool", "getwindowgeometry", id],
                                                                  capture_output=True, text=True).stdout), None)
    return wait_for(window, f"the X window of {frame.name!r}")


def focus(frame):
    """Raises the window and gives it the keyboard, as a user's click on it or Alt+Tab does through the window
    manager: the test's display has none, so every window stands at its top left corner, and a window shown later
    does not take the keys from the one that has them."""
    shown = x_window(frame)
    subprocess.run(["xdotool", "windowraise", shown, "windowfocus", "--sync", shown], check=True)
