"""What a screen reader is told of the controls in WebKitGTK: their roles and names, each name the control's own
words and no field's value."""

import accessibility as ax
from page_test import PageTest
from webkit_window import wait_for


def told(role):
    """The names of the page's objects of `role`, in the order of the tree."""
    return [node.name for node in ax.nodes(ax.document()) if ax.role(node) == role]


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

    def test_names_each_row_with_its_texts_apart(self):
        self.window.open("#/")
        self.window.wait("document.querySelectorAll('.side li').length === 3")
        rows = wait_for(lambda: [name for name in told("list item") if "min" in name] or None, "the rows")
        self.assertEqual(rows, [
            "Offen, Angebot <b>Müller</b>, 01.12. 10:00, Teams · 31 min, bereit zum Hochladen",
            "Offen, Zoom · 12 min, 30.11. 15:00, nicht transkribiert",
            "Teams · 5 min, 29.11. 09:00, fehlgeschlagen",
        ])

    def test_names_the_settings_fields_by_their_labels_alone(self):
        self.window.open("#/settings")
        self.window.wait("document.querySelector('textarea') !== null")
        fields = {}
        for node in ax.nodes(ax.document()):
            if ax.role(node) in ("combo box", "entry", "spin button", "check box"):
                fields[node.name] = ax.role(node)
        for name, role in [("Mikrofon", "combo box"), ("Lautsprecher", "combo box"), ("Start nach", "entry"),
                           ("Ende nach", "entry"), ("Aufbewahrung der Audiodateien", "entry"),
                           ("Beim Anmelden starten", "check box"), ("Modell", "combo box"),
                           ("Vokabular (ein Begriff pro Zeile)", "entry")]:
            with self.subTest(field=name):
                self.assertEqual(fields.get(name), role, f"fields told: {sorted(fields)}")
