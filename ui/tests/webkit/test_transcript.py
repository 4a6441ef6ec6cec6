"""The transcript as a screen reader reads it in WebKitGTK: every line's time, speaker and text, on screen or not,
at the normal size and with the desktop's text at 200 %; what the reader says on a line's control, which is all it
speaks in this engine; and the colours of its text."""

import re

from gi.repository import Atspi

import accessibility as ax
from page_test import PageTest
from webkit_window import wait_for

# 200 lines among four speakers, most of them out of view.
LONG_CALL = "{...S.sampleScenario(), calls: [S.longTranscriptCall(600)]}"
# 50 lines, all of them in the document at once.
SHORT_CALL = "{...S.sampleScenario(), calls: [S.longTranscriptCall(150)]}"
SPEAKERS = ["Ich", "Sprecher 1", "Sprecher 2", "Sprecher 3"]


def sentence(i):
    return f"Satz {i}: das ist eine Zeile des langen Gesprächs, die etwas Text hat."


def time(i):
    return f"{i * 3 // 60:02d}:{i * 3 % 60:02d}"


def pane():
    return wait_for(lambda: ax.first(ax.document(), lambda n: n.name == "Ausgewähltes Gespräch"), "the pane")


class TranscriptLines(PageTest):
    def test_tells_the_speaker_and_the_text_of_every_line(self):
        self.window.open("#/", LONG_CALL)
        self.window.wait("document.querySelectorAll('.lines .line').length === 200")
        transcript = wait_for(lambda: ax.first(ax.document(), lambda n: ax.role(n) == "list" and n.childCount == 200),
                              "the transcript as a list of 200 lines")

        def wrong_lines():
            told = [(ax.role(line), ax.text(line).strip("\ufffc\n ")) for line in transcript]
            return [(i, line) for i, line in enumerate(told)
                    if line != ("list item", f"{time(i)}\n{SPEAKERS[i % 4]}\n{sentence(i)}")]

        # The tree follows the page's layout a moment later.
        wait_for(lambda: not wrong_lines(), "every line told whole")


class TranscriptLinesZoomed(TranscriptLines):
    text_scale = 2


class TranscriptSpoken(PageTest):
    def test_tells_time_speaker_and_text_on_each_lines_control_as_tab_reaches_it(self):
        w = self.window
        w.open("#/", SHORT_CALL)
        w.wait("document.querySelectorAll('.lines .line').length === 50")
        with ax.Events("object:state-changed:focused") as events:
            w.run("document.querySelectorAll('.lines [title=\"Ab hier abspielen\"]')[2].focus();")
            events.wait(lambda e: e.detail1 == 1 and e.source.name.startswith(time(2)), "the focus on the third line")
        spoken = []
        for _ in range(3):
            with ax.Events("object:state-changed:focused") as events:
                w.press("Tab")
                focused = events.wait(lambda e: e.detail1 == 1, "the focus on the next line").source
                spoken.append((ax.role(focused), focused.name, ax.description(focused)))
        self.assertEqual(spoken, [("push button", f"{time(i)} {SPEAKERS[i % 4]}: {sentence(i)}", "Ab hier abspielen")
                                  for i in (3, 4, 5)])

    def test_holds_the_transcript_once_and_in_order_in_the_panes_text(self):
        self.window.open("#/", SHORT_CALL)
        self.window.wait("document.querySelectorAll('.lines .line').length === 50")
        ax.read(ax.document())

        def read_by_a_walker():
            # A reader walking the pane's text takes the n-th object character for the n-th object linked from it.
            the_pane = pane()
            text = ax.text(the_pane)
            links = Atspi.Hypertext.get_n_links(the_pane.get_hypertext_iface())
            places = [m.start() for i in range(50) for m in re.finditer(re.escape(sentence(i)), text)]
            return text.count("\ufffc"), links, places

        def wrong():
            objects, links, places = read_by_a_walker()
            return objects != links or places != sorted(places) or len(places) != 50

        # The tree follows the page's layout a moment later.
        try:
            wait_for(lambda: not wrong(), "every object character linked and each line once, in order")
        except AssertionError:
            objects, links, places = read_by_a_walker()
            self.fail(f"{objects} object characters for {links} linked objects; lines found at {places[:8]}…")


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


# Every speaker colour: "me" and the six of the remote speakers, a line each.
ALL_SPEAKERS = """(() => {
  const call = S.longTranscriptCall(21);
  call.segments.forEach((s, i) => { s.speaker_key = i === 0 ? 'me' : `remote:${i}`; s.label = `Sprecher ${i}`; });
  return {...S.sampleScenario(), calls: [call]};
})()"""
# The backgrounds a line and muted text stand on: the page, a hovered line, the active line and a selected row.
BACKGROUNDS = {"page": (0xf5, 0xf6, 0xf9), "surface": (0xff, 0xff, 0xff), "active line": (0xee, 0xf2, 0xff)}


class TranscriptColours(PageTest):
    def test_writes_speaker_names_and_muted_text_at_4_5_to_1_at_least_on_every_background(self):
        w = self.window
        w.open("#/", ALL_SPEAKERS)
        w.wait("document.querySelectorAll('.lines .line').length === 7")
        colours = w.value("[...document.querySelectorAll('.lines .who, .lines .time')]"
                          ".map(e => [e.textContent.trim(), getComputedStyle(e).color])")
        low = []
        for text, colour in colours:
            rgb = tuple(int(c) for c in re.findall(r"\d+", colour)[:3])
            for background, back in BACKGROUNDS.items():
                if contrast(rgb, back) < 4.5:
                    low.append(f"{text} {colour} on the {background}: {contrast(rgb, back):.2f}")
        self.assertEqual(low, [])
