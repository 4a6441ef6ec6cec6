"""What a screen reader is told of the main view's controls in WebKitGTK: their roles and names."""

import accessibility as ax
from page_test import PageTest


class ControlNames(PageTest):
    def test_names_the_controls_of_the_side_bar_and_the_selected_call(self):
        self.window.open("#/")
        self.window.wait("document.querySelector('section.pane h1') !== null")
        shown = {(ax.role(node), node.name) for node in ax.nodes(ax.document())}
        for control in [("heading", "Gespräche"), ("panel", "2 offen"), ("push button", "● Aufnahme"),
                        ("link", "Einstellungen"), ("landmark", "Ausgewähltes Gespräch"),
                        ("push button", "Titel ändern"), ("push button", "Transkript hochladen"),
                        ("push button", "Löschen"), ("push button", "Abspielen"), ("slider", "Position"),
                        ("toggle button", "folgen"), ("push button", "Sprecher 1 umbenennen"),
                        ("combo box", "Sprecher 1 zusammenführen mit …")]:
            with self.subTest(control=control):
                self.assertIn(control, shown)
