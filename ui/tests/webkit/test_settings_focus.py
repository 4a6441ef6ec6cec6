"""Where the keyboard focus goes in WebKitGTK after a command of the settings page: what a keyboard or
screen-reader user meets next."""

import accessibility as ax
from page_test import PageTest


class KeyFocus(PageTest):
    def test_tells_the_focus_on_the_key_field_described_by_its_state_after_the_key_is_saved(self):
        w = self.window
        w.open("#/settings", "{...S.sampleScenario(), deepscriptKey: ''}")
        w.type("input[aria-label='DeepScript-Schlüssel']", "ds-neu")
        w.run("document.querySelector('[aria-label=\"DeepScript-Schlüssel speichern\"]').focus();")
        with ax.Events("object:state-changed:focused") as events:
            w.press("Enter")
            field = events.wait(lambda e: e.detail1 == 1 and e.source.name == "DeepScript-Schlüssel",
                                "the focus on the key field").source
            self.assertEqual(ax.description(field), "gespeichert ✓")
        self.assertEqual(w.value("document.activeElement.getAttribute('aria-label')"), "DeepScript-Schlüssel")
