"""The page's accessibility tree as assistive technology reads it: over AT-SPI from the registry on the test's
session bus. The MiniBrowser window is an application of that registry; its page is the "document web" inside."""

import time

import pyatspi
from gi.repository import Atspi, GLib

from webkit_window import BOUND, wait_for


def document(app="MiniBrowser"):
    """The page's document object of the `app` window, waited for."""
    def find():
        for application in pyatspi.Registry.getDesktop(0):
            if application is not None and application.name == app:
                return first(application, lambda node: node.getRole() == pyatspi.ROLE_DOCUMENT_WEB)
        return None
    return wait_for(find, f"the page's document in the accessibility tree of {app}")


def read(root):
    """Reads every object under `root`, as a screen reader does with a page it shows: the engine tells of changes
    only below objects that a reader has been given."""
    for _ in nodes(root):
        pass


def nodes(root):
    """Every object under `root`, depth first, in the order of the tree."""
    for child in root:
        if child is not None:
            yield child
            yield from nodes(child)


def first(root, matches):
    return next((node for node in nodes(root) if matches(node)), None)


def role(node):
    return node.getRoleName()


def states(node):
    """The object's states ("focused", "invalid entry"), read anew."""
    node.clear_cache()
    return {pyatspi.stateToString(state) for state in node.getState().getStates()}


def description(node):
    """The object's description, read anew."""
    node.clear_cache()
    return node.description


def text(node):
    """The text of an object that has the text interface ("" when it has none)."""
    if "Text" not in node.get_interfaces():
        return ""
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def words(node):
    """The text of an object and of every object inside it, in the order of the tree, as one line."""
    texts = [text(node)] + [text(inner) for inner in nodes(node)]
    return " ".join(" ".join(texts).replace("\ufffc", " ").split())


def describe(event):
    """An event as a line of text: its kind, its source and the object it carries, each with role and name."""
    def of(node):
        try:
            return f"{role(node)} {node.name!r} {text(node)[:60]!r}"
        except Exception:  # an object gone since the event
            return "(gone)"
    carried = f" -> {of(event.any_data)}" if hasattr(event.any_data, "getRole") else ""
    return f"{event.type} {event.detail1} from {of(event.source)}{carried}"


# The kinds of event the tests wait for. Their one listener is registered before the first window starts: an
# application learns of the registry's listeners when it starts and of later ones some time after, so a listener
# registered just before a change could miss the event it waits for on a busy machine.
KINDS = ("object:state-changed:focused", "object:children-changed:add")
_recorders = []


def _dispatch(event):
    for record in list(_recorders):
        record(event)


def listen():
    """Registers the tests' one listener (once): call it before a window starts."""
    if not listen.done:
        pyatspi.Registry.registerEventListener(_dispatch, *KINDS)
        listen.done = True


listen.done = False


class Events:
    """Records the AT-SPI events of `kinds` (each one of KINDS) from its start; `wait` runs the event loop until
    one recorded event matches."""

    def __init__(self, *kinds):
        assert set(kinds) <= set(KINDS), f"events the tests do not listen to: {kinds}"
        self.seen = []
        self._kinds = kinds
        # what reached this process before is not news of what comes from here on
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        _recorders.append(self._record)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        _recorders.remove(self._record)

    def _record(self, event):
        if event.type in self._kinds:
            self.seen.append(event)

    def wait(self, matches, what, bound=BOUND):
        """Answers the first recorded event for which `matches(event)` is true, waiting at most `bound` s."""
        context = GLib.MainContext.default()
        deadline = time.monotonic() + bound
        while True:
            while context.pending():
                context.iteration(False)
            for event in self.seen:
                if matches(event):
                    return event
            if time.monotonic() > deadline:
                seen = "\n  ".join(describe(event) for event in self.seen[-20:])
                raise AssertionError(f"waited {bound} s in vain for {what}; the last events seen:\n  {seen}")
            context.iteration(False) or time.sleep(0.02)
