"""The call list by keyboard in WebKitGTK: one Tab stop, a list box whose rows the arrow keys, Home, End,
PageUp and PageDown walk, each row taking the focus with its own name, which is what a screen reader speaks in
this engine."""

import accessibility as ax
from page_test import PageTest

# The call of the focused element ("pane" for the detail pane), and the names of every call's row.
FOCUSED = ("(() => { const at = document.activeElement;"
           " return at.dataset.call ?? (at.matches('section.pane') ? 'pane' : at.tagName); })()")


def focus_on(role=None, name=None):
    """Whether an AT-SPI event tells of the focus on an object (of `role`, of `name`)."""
    def matches(event):
        try:
            return event.detail1 == 1 and role in (None, ax.role(event.source)) and name in (None, event.source.name)
        except Exception:  # an object gone since the event
            return False
    return matches


class CallList(PageTest):
    def open_list(self, count):
        w = self.window
        w.open("#/", f"{{settings: S.SETTINGS, calls: S.manyCalls({count})}}")
        w.wait("document.querySelector('section.pane h1') !== null")

    def row_name(self, call):
        return self.window.value(f"document.querySelector('.side [data-call=\"{call}\"]').getAttribute('aria-label')")

    def focus_row(self, call):
        with ax.Events("object:state-changed:focused") as events:
            self.window.click(f".side [data-call=\"{call}\"]")
            events.wait(focus_on(), f"the focus on the row of call {call}")

    def test_takes_one_tab_from_the_selected_call_to_the_pane(self):
        w = self.window
        self.open_list(12)
        self.focus_row(12)
        with ax.Events("object:state-changed:focused") as events:
            w.press("Tab")
            events.wait(focus_on("landmark", "Ausgewähltes Gespräch"), "the focus on the pane")
        self.assertEqual(w.value(FOCUSED), "pane")

    def test_leaves_for_the_control_before_it_with_shift_tab_from_a_clicked_row(self):
        w = self.window
        self.open_list(12)
        self.focus_row(5)
        with ax.Events("object:state-changed:focused") as events:
            w.chord("Shift", "Tab")
            events.wait(focus_on("link", "Einstellungen"), "the focus on Einstellungen")

    def test_leaves_for_the_pane_and_comes_back_to_the_selected_call_after_paging(self):
        w = self.window
        self.open_list(2000)
        self.focus_row(1990)
        w.press("PageDown", "PageDown", "PageDown")
        w.wait("document.querySelector('.side .scroller').scrollTop > 54 * 20")
        paged = w.value(FOCUSED)
        self.assertLess(int(paged), 1990 - 20)
        with ax.Events("object:state-changed:focused") as events:
            w.press("Tab")
            events.wait(focus_on("landmark", "Ausgewähltes Gespräch"), "the focus on the pane")
        # Shift+Tab back into the list lands on the selected call, named as its row
        name = self.row_name(1990)
        with ax.Events("object:state-changed:focused") as events:
            w.chord("Shift", "Tab")
            events.wait(focus_on("list item", name), f"the focus on {name}")
        self.assertEqual(w.value(FOCUSED), "1990")
        with ax.Events("object:state-changed:focused") as events:
            w.chord("Shift", "Tab")
            events.wait(focus_on("link", "Einstellungen"), "the focus on Einstellungen")

    # Back into the list while it is paged away from the selected call, from the control on either side of it:
    # (the keys that leave the list, the control they leave it for, the keys that come back).
    ENTRIES = {
        "Tab from Einstellungen": (("Shift", "Tab"), ("link", "Einstellungen"), ("Tab",)),
        "Shift+Tab from the pane": (("Tab",), ("landmark", "Ausgewähltes Gespräch"), ("Shift", "Tab")),
    }

    def test_comes_back_after_paging_with_one_focus_event_on_the_selected_call(self):
        w = self.window
        for case, (leave, left_for, enter) in self.ENTRIES.items():
            with self.subTest(case):
                self.open_list(2000)
                self.focus_row(1990)
                w.press("PageDown", "PageDown", "PageDown")
                w.wait("document.querySelector('.side .scroller').scrollTop > 54 * 20")
                # the paging's own focus events come before this one: on a loaded machine they may still be on
                # their way once the page has moved the focus, and would be counted as the way back in
                with ax.Events("object:state-changed:focused") as events:
                    w.chord(*leave)
                    events.wait(focus_on(*left_for), f"the focus on {left_for[1]}")
                name = self.row_name(1990)
                with ax.Events("object:state-changed:focused") as events:
                    w.chord(*enter)
                    events.wait(focus_on("list item", name), f"the focus on {name}")
                    # the engine scrolls the row into view as it takes the focus; the rows told of are read once
                    # the list has drawn what that scroll shows, and Tab to the pane ends what is counted
                    self.assertEqual(w.value(FOCUSED), "1990")
                    w.run("window.__drawn = false; requestAnimationFrame(() => "
                          "requestAnimationFrame(() => { window.__drawn = true; }));")
                    w.wait("window.__drawn")
                    rows = [event.source.name for event in events.seen if focus_on("list item")(event)]
                    w.press("Tab")
                    pane = events.wait(focus_on("landmark", "Ausgewähltes Gespräch"), "the focus on the pane")
                    told = [event for event in events.seen[:events.seen.index(pane)] if event.detail1 == 1]
                self.assertEqual(rows, [name])
                self.assertEqual(len(told), 1, "\n".join(ax.describe(event) for event in told))

    def test_walks_the_rows_with_fast_arrow_keys_each_spoken_by_its_name(self):
        w = self.window
        self.open_list(2000)
        self.focus_row(2000)
        w.run("window.__walk = []; document.addEventListener('focusin', "
              "(e) => window.__walk.push(e.target.dataset.call ?? e.target.tagName));")
        with ax.Events("object:state-changed:focused") as events:
            w.press(*["ArrowDown"] * 30, apart=60)
            self.assertEqual(w.value(FOCUSED), "1970")
            name = self.row_name(1970)
            events.wait(focus_on("list item", name), f"the focus on {name}")
        walk = w.value("window.__walk")
        # never out of the list, and through every call on the way in order
        self.assertEqual(sorted(set(walk), key=int, reverse=True), [str(c) for c in range(1999, 1969, -1)])
        self.assertEqual([int(c) for c in walk], sorted((int(c) for c in walk), reverse=True))
        w.press("Enter")
        w.wait("document.querySelector('.side [aria-selected=\"true\"]')?.dataset.call === '1970'")
