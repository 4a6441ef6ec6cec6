"""Every text the page shows is in WebKitGTK's accessibility tree, as an object's text or a control's name: a
screen-reader user can read what a sighted user sees. The page's visible texts are read from the document and
each is looked for in the tree of the window's views (the main window with a call and with the settings, the
recorder during a recording, the prompt)."""

import re

import accessibility as ax
from page_test import PageTest
from webkit_window import wait_for

# Each text node the user sees, its words on one line. A text inside a control or picture named by its own label
# (an icon of a button) reaches the reader as that name instead, and is left out.
VISIBLE_TEXTS = """
  const named = 'button, a, select, input, [role=img], [role=button], [role=link], [role=option], [role=slider]';
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const texts = [];
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const text = node.textContent.split(/\\s+/).join(' ').trim();
    const element = node.parentElement;
    if (text === '' || element.closest('script, style, option')) continue;
    if (!element.checkVisibility({ visibilityProperty: true })) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    if (range.getClientRects().length === 0) continue;
    const labelled = element.closest('[aria-label], [aria-labelledby]');
    if (labelled !== null && labelled.matches(named)) continue;
    texts.push(text);
  }
  return texts;
"""

RECORDING = ("(() => { const s = S.sampleScenario(); s.recording = { state: 'recording', call_id: 9, app: 'Manuell', "
             "started_at: new Date(Date.now() - 65000).toISOString() }; return s; })()")
TWO_WAITING = "(() => { const s = S.sampleScenario(); s.prompts = [2, 1]; return s; })()"
NO_SELF_UPDATE = ("(() => { const s = S.sampleScenario(); s.answers = { can_self_update: () => false }; "
                  "return s; })()")


def tree_texts():
    """The texts of the page's accessibility tree: each object's name and the pieces of its text between the
    objects it holds, in lower case (the tree tells a text as written, the page may show it upper case)."""
    texts = []
    for node in ax.nodes(ax.document()):
        node.clear_cache()
        texts.append(node.name)
        texts += ax.text(node).split("\ufffc")
    return [" ".join(text.split()).lower() for text in texts if text.strip()]


def whole(text):
    """Finds `text` as whole words in a piece of the tree (a unit "s" is not any word's letter)."""
    return re.compile(rf"(?<!\w){re.escape(text.lower())}(?!\w)")


class VisibleTexts(PageTest):
    size = (1000, 680)

    def test_every_visible_text_is_in_the_accessibility_tree(self):
        # view, route, scenario, what the page shows once it has its data (JavaScript), then what the host does
        cases = [
            ("the main window with a call", "#/", "S.sampleScenario()",
             "document.querySelectorAll('section.pane .line').length === 4", None),
            ("the settings", "#/settings", NO_SELF_UPDATE,
             "document.querySelector('textarea') !== null && document.body.innerText.includes('Updates gibt es')",
             None),
            ("the recorder with a failed track", "#/recorder", RECORDING,
             "document.body.innerText.includes('Lautsprecherspur')",
             lambda w: w.emit("levels", {"mic": 0.4, "out": 0, "failed_tracks": ["out"]})),
            ("the prompt with two calls waiting", "#/prompt", TWO_WAITING,
             "document.body.innerText.includes('Weitere Gespräche warten')", None),
            ("the prompt with no call", "#/prompt", "(() => { const s = S.sampleScenario(); s.prompts = []; "
             "return s; })()", "document.body.innerText.includes('Kein Gespräch')", None),
        ]
        for view, route, scenario, shown, then in cases:
            with self.subTest(view=view):
                w = self.window
                w.open(route, scenario)
                if then is not None:
                    then(w)
                w.wait(shown)
                ax.read(ax.document())

                def missing():
                    visible = w.run(VISIBLE_TEXTS)
                    told = tree_texts()
                    return [text for text in visible if not any(whole(text).search(piece) for piece in told)]

                # The tree follows the page's changes (the recorder's clock) a little later: wait until nothing
                # is missing, and tell what still is once the bound has passed.
                try:
                    wait_for(lambda: not missing(), "every visible text in the tree", bound=10)
                except AssertionError:
                    self.fail(f"shown but not in the accessibility tree: {missing()}")
