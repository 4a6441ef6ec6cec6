"""Where the keyboard focus goes in WebKitGTK after a command of the selected call's pane, and where Tab and
Shift+Tab go in its delete dialog and merge menu: what a keyboard or screen-reader user meets next. WebKitGTK
reports Shift+Tab with the key "Unidentified" and the code "Tab"."""

import accessibility as ax
from page_test import PageTest

MISSING_KEY = "API-Schlüssel für DeepScript fehlt – bitte in den Einstellungen eintragen."
TRANSCRIPT = "{...S.sampleScenario(), calls: [S.longTranscriptCall(30)]}"
SPEAKER_BUTTON = "document.querySelector(`.speakers button[aria-label=\"${arguments[0]}\"]`)"
PANE_BUTTON = ("[...document.querySelectorAll('section.pane button')]"
               ".find(b => b.textContent.trim() === arguments[0])")


def named(name):
    """Whether an AT-SPI event comes from an object of that name (an object already gone has none to read)."""
    def matches(event):
        try:
            return event.detail1 == 1 and event.source.name == name
        except Exception:
            return False
    return matches


class PaneFocus(PageTest):
    def focus_pane_button(self, name):
        with ax.Events("object:state-changed:focused") as events:
            self.window.run(f"{PANE_BUTTON}.focus();", name)
            events.wait(named(name), f"the focus on {name}")

    def test_goes_on_to_erneut_versuchen_described_by_the_error_when_transkribieren_turns_the_call_failed(self):
        # The host refuses a start without a DeepScript key: it marks the call failed and tells the windows
        # before it answers with the same text.
        w = self.window
        w.open("#/", "{...S.sampleScenario(), deepscriptKey: ''}")
        w.click(".side li:nth-child(2)")
        w.wait("document.querySelector('section.pane h1')?.textContent.includes('Zoom')")
        self.focus_pane_button("Transkribieren")
        with ax.Events("object:state-changed:focused") as events:
            w.press("Enter")
            retry = events.wait(named("Erneut versuchen"), "the focus on Erneut versuchen").source
            self.assertEqual(retry.description, f"Verarbeitung fehlgeschlagen {MISSING_KEY}")
        self.assertEqual(w.value("document.activeElement.textContent.trim()"), "Erneut versuchen")
        self.assertEqual(w.value("document.querySelectorAll('[role=\"alert\"]').length"), 0)

    def dialog_stops(self, press):
        """Opens the delete dialog from the pane and answers where each of three presses puts the focus."""
        w = self.window
        w.open("#/")
        w.wait("document.querySelector('section.pane h1') !== null")
        self.focus_pane_button("Löschen")
        w.press("Enter")
        w.wait("document.activeElement?.textContent.trim() === 'Abbrechen'")
        stops = []
        for _ in range(3):
            press()
            stops.append(w.value("document.activeElement?.textContent.trim() ?? document.activeElement?.tagName"))
        return stops

    def test_goes_from_abbrechen_to_loeschen_with_one_tab_in_the_delete_dialog(self):
        self.assertEqual(self.dialog_stops(lambda: self.window.press("Tab")), ["Löschen", "Abbrechen", "Löschen"])

    def test_goes_from_abbrechen_to_loeschen_with_one_shift_tab_in_the_delete_dialog(self):
        stops = self.dialog_stops(lambda: self.window.chord("Shift", "Tab"))
        self.assertEqual(stops, ["Löschen", "Abbrechen", "Löschen"])

    def test_closes_the_merge_menu_when_shift_tab_leaves_it(self):
        w = self.window
        w.open("#/", TRANSCRIPT)
        merge = "document.querySelector('.speakers button[aria-haspopup]')"
        w.wait(f"{merge} !== null")
        w.run(f"{merge}.focus();")
        w.press("Enter")
        w.wait("document.activeElement?.getAttribute('role') === 'menuitem'")
        w.chord("Shift", "Tab")
        w.wait("document.querySelector('[role=\"menu\"]') === null")
        self.assertEqual(w.value(f"{merge}.getAttribute('aria-expanded')"), "false")

    def test_tells_the_focus_on_the_speakers_edit_button_after_a_rename_by_keyboard(self):
        w = self.window
        w.open("#/", TRANSCRIPT)
        w.wait(SPEAKER_BUTTON, "Sprecher 2 umbenennen")
        w.run(f"{SPEAKER_BUTTON}.focus();", "Sprecher 2 umbenennen")
        w.press("Enter")
        w.wait("document.activeElement?.getAttribute('aria-label') === 'Name für Sprecher 2'")
        w.run("const field = document.activeElement; field.value = 'Bea';"
              "field.dispatchEvent(new Event('input', { bubbles: true }));")
        with ax.Events("object:state-changed:focused") as events:
            w.press("Enter")
            events.wait(named("Bea umbenennen"), "the focus on Bea's edit button")
        self.assertEqual(w.value("document.activeElement.getAttribute('aria-label')"), "Bea umbenennen")


class ListFocus(PageTest):
    def test_tells_the_focus_on_the_call_in_its_place_when_another_window_deletes_the_focused_call(self):
        w = self.window
        w.open("#/", "{settings: S.SETTINGS, calls: S.manyCalls(5)}")
        w.wait("document.querySelector('section.pane h1') !== null")
        with ax.Events("object:state-changed:focused") as events:
            w.run("document.querySelector('.side [data-call=\"3\"]').focus();")
            events.wait(lambda e: e.detail1 == 1, "the focus on the row of call 3")
        with ax.Events("object:state-changed:focused") as events:
            w.run("window.webkit.messageHandlers.quillmoor.postMessage({cmd: 'discard_call', args: {id: 3}});")
            w.wait("document.querySelector('.side [data-call=\"3\"]') === null")
            # the row of call 2 now stands where call 3's stood, and a screen reader is told of the focus on it
            events.wait(lambda e: e.detail1 == 1, "a focus event after the delete")
        self.assertEqual(w.value("document.activeElement.dataset.call"), "2")
