"""The transcript as a screen reader reads it in WebKitGTK: every line's time, speaker and text, on screen or not,
at the normal size and with the desktop's text at 200 %."""

import accessibility as ax
from page_test import PageTest
from webkit_window import wait_for

# 200 lines among four speakers, most of them out of view.
LONG_CALL = "{...S.sampleScenario(), calls: [S.longTranscriptCall(600)]}"
SPEAKERS = ["Ich", "Sprecher 1", "Sprecher 2", "Sprecher 3"]


def expected_line(i):
    return f"{SPEAKERS[i % 4]}\nSatz {i}: das ist eine Zeile des langen Gesprächs, die etwas Text hat."


class TranscriptLines(PageTest):
    def test_tells_the_speaker_and_the_text_of_every_line(self):
        self.window.open("#/", LONG_CALL)
        self.window.wait("document.querySelectorAll('.lines .line').length === 200")
        transcript = wait_for(lambda: ax.first(ax.document(), lambda n: ax.role(n) == "list" and n.childCount == 200),
                              "the transcript as a list of 200 lines")

        def wrong_lines():
            told = [(ax.role(line), line[0].name if line.childCount else "", ax.text(line).strip("\ufffc\n "))
                    for line in transcript]
            return [(i, line) for i, line in enumerate(told)
                    if line != ("list item", f"{i * 3 // 60:02d}:{i * 3 % 60:02d}", expected_line(i))]

        # The tree follows the page's layout a moment later.
        wait_for(lambda: not wrong_lines(), "every line told whole")


class TranscriptLinesZoomed(TranscriptLines):
    text_scale = 2
