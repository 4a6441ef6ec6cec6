"""The main view with the desktop's text at 200 % in WebKitGTK: the window's 1000 × 680 pixels are 500 CSS
pixels wide, and the pane beside the list has to give the title and the transcript the width to be read."""

from page_test import PageTest

TITLE = "Angebot Müller Nr. 9"
# The texts of the pane that must keep a width to be read, and those of them whose words break into pieces.
NARROW = """
  return [...document.querySelectorAll('section.pane h1, section.pane .line .text, section.pane .state > *')]
    .filter((e) => e.getBoundingClientRect().width < 120)
    .map((e) => `${e.textContent.trim().slice(0, 30)}: ${Math.round(e.getBoundingClientRect().width)} px`);
"""
BROKEN_WORDS = """
  const broken = [];
  for (const e of document.querySelectorAll('section.pane h1, section.pane .line .text')) {
    const text = e.firstChild;
    for (const match of text.textContent.matchAll(/\\S+/g)) {
      const range = document.createRange();
      range.setStart(text, match.index);
      range.setEnd(text, match.index + match[0].length);
      if (range.getClientRects().length > 1) broken.push(match[0]);
    }
  }
  return broken;
"""


class EnlargedText(PageTest):
    text_scale = 2

    def test_gives_the_title_and_the_transcript_the_width_to_be_read(self):
        w = self.window
        w.open("#/", f"(() => {{ const s = S.sampleScenario(); s.calls[0].title = {TITLE!r}; return s; }})()")
        w.wait("document.querySelectorAll('section.pane .line').length === 4")
        self.assertEqual(w.value("innerWidth"), 500)
        self.assertEqual(w.run(NARROW), [])
        self.assertEqual(w.run(BROKEN_WORDS), [])

    def test_gives_a_failed_call_s_error_the_width_to_be_read(self):
        w = self.window
        w.open("#/")
        # WebDriver's clicks miss in a zoomed page (the engine takes their point unzoomed): the page clicks.
        w.wait("document.querySelector('.side li:nth-child(3)') !== null")
        w.run("document.querySelector('.side li:nth-child(3)').click()")
        w.wait("document.querySelector('section.pane .failure') !== null")
        self.assertEqual(w.run(NARROW), [])
