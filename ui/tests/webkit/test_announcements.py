"""What a screen reader is told without asking in WebKitGTK: the selected call's new status, a refused
vocabulary and a saved form, each as an AT-SPI event of an element added to a status region or an alert."""

import accessibility as ax
from page_test import PageTest
from webkit_window import wait_for

ADDED = "object:children-changed:add"


def added(region_role, text):
    """Whether an event tells of an object with `text` added to an object of `region_role`, or, for an alert
    (which the engine gives the role "notification"), of an alert with `text` added anywhere."""
    def matches(event):
        try:
            child = event.any_data
            if region_role == "alert":
                return ax.role(child) == "notification" and ax.words(child) == text
            return ax.role(event.source) == region_role and ax.words(child) == text
        except Exception:  # an object gone since the event
            return False
    return matches


class StatusNews(PageTest):
    def test_tells_each_new_status_of_the_selected_call(self):
        w = self.window
        w.open("#/")
        w.click(".side li:nth-child(2)")
        w.wait("document.querySelector('section.pane h1')?.textContent.startsWith('Zoom')")
        ax.read(ax.document())
        for status, news in [("processing", "wird verarbeitet…"), ("failed", "fehlgeschlagen"),
                             ("processing", "wird verarbeitet…"), ("failed", "fehlgeschlagen"),
                             ("done", "bereit zum Hochladen")]:
            with self.subTest(status=status), ax.Events(ADDED) as events:
                w.host("host.change(2, {status: arguments[0], error: 'DeepScript: Fehler 500'})", status)
                events.wait(added("status bar", news), f"the news {news!r} in the status region")


class SettingsNews(PageTest):
    def test_tells_a_refused_vocabulary_and_ties_it_to_the_field(self):
        w = self.window
        for case, terms, refusal in [
            ("201 terms", "Array.from({length: 201}, (_, i) => `Begriff ${i}`)", "Vokabular: höchstens 200 Begriffe"),
            ("a term of 61 characters", "['Quillmoor', 'x'.repeat(61)]",
             f"Vokabular: „{'x' * 61}“ ist länger als 60 Zeichen"),
        ]:
            with self.subTest(case):
                w.open("#/settings")
                w.wait("document.querySelector('textarea') !== null")
                ax.read(ax.document())
                with ax.Events(ADDED) as events:
                    w.run("const field = document.querySelector('textarea');"
                          f"field.value = ({terms}).join('\\n');"
                          "field.dispatchEvent(new Event('input', {bubbles: true}));")
                    events.wait(added("alert", refusal), "the refusal as an alert")
                field = ax.first(ax.document(),
                                 lambda n: ax.role(n) == "entry" and n.name == "Vokabular (ein Begriff pro Zeile)")
                # The engine gives the field its new description a moment after the alert.
                told = f"{refusal} Namen, Firmen- und Produktbegriffe, die oft falsch erkannt werden."
                wait_for(lambda: ax.description(field) == told, f"the description {told!r}")
                self.assertIn("invalid entry", ax.states(field))

    def test_tells_that_the_settings_are_saved(self):
        w = self.window
        w.open("#/settings")
        w.wait("document.querySelector('textarea') !== null")
        ax.read(ax.document())
        for attempt in (1, 2):
            with self.subTest(attempt=attempt), ax.Events(ADDED) as events:
                w.click("footer button")
                events.wait(added("status bar", "Einstellungen gespeichert ✓"), "the saved message in the status")
