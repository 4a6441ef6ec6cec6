"""The main view's figures of 10 000 calls in WebKitGTK, the engine the program shows its page in, with the script
engine's optimising tier (DFG) on and off: two MiniBrowser windows through WebKitWebDriver, one started with
JSC_useDFGJIT=false as the program starts its web processes, taking turns run by run so that the machine's load
weighs on both alike. Both draw without the GPU, as the program's windows do. The built page (ui/dist) runs
against the fake host, as in render.mjs.

- first show: a fresh load of the main view with 10 000 calls, to the painted frame that holds the rows: from the
  host's answer of list_calls (the page's own work: the list read, the rows in the document, layout and paint)
  and from navigation start (adds the page's start and the fake host's writing of the list);
- one row: "call-updated" for one renamed call in the same list, to the painted frame that shows the new title:
  from the rename and from the host's answer of the list read it makes; the same in a list of 7 calls as its peer,
  with the ratio of the two (the goal: at most 2);
- a speaker renamed in a two-hour transcript (2400 lines), to the painted frame that shows the new name, against
  the same rename in 30 lines and against its goal of 100 ms: from the rename and from the host's answer of the
  call read it makes;
- a hot loop of the engine alone, which tells that the setting took effect in the web process.

Run under a virtual display, pinned to quiet cores (the engine's compiler threads go with the process):
    taskset -c 6,7 app/tests/shell/run-with-display /usr/bin/python3 ui/bench/render_webkit.py [runs]
"""

import os
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "webkit"))

from page_server import PageServer  # noqa: E402
from webkit_window import Window  # noqa: E402

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 9
CALLS = 10_000
# The program's windows never draw with the GPU (its web view settings); MiniBrowser's do by default, through a
# compositor that here rendered in software on the page's behalf and took some 25 ms more for each frame.
os.environ["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"

# Evaluated in the page before its own script (as a scenario): notes when the rows are first in the document and
# when the frame that holds them has been painted, then answers the scenario.
FIRST_SHOW = f"""(() => {{
  const observer = new MutationObserver(() => {{
    if (document.querySelectorAll('.side li').length < 10) return;
    observer.disconnect();
    window.__rowsAt = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => (window.__shownAt = performance.now())));
  }});
  observer.observe(document, {{ childList: true, subtree: true }});
  return {{ settings: S.SETTINGS, calls: S.manyCalls({CALLS}) }};
}})()"""

# Renames the third call from the top as another window would and notes, once the frame showing the new title has
# been painted, the time from the rename and from the host's answer of the list read that followed.
ROW_UPDATE = """
const title = arguments[0];
const row = () => document.querySelector('.side li:nth-child(3)');
const start = performance.now();
const shown = new Promise((resolve) => {
  const observer = new MutationObserver(() => {
    if (!row()?.textContent.includes(title)) return;
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(resolve));
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
});
window.__rowUpdate = null;
window.webkit.messageHandlers.quillmoor
  .postMessage({ cmd: 'rename_call', args: { id: arguments[1], title } })
  .then(() => shown)
  .then(() => {
    const end = performance.now();
    window.__rowUpdate = [end - start, end - window.__fakeHost.answeredAt.list_calls];
  });
"""
SMALL = 7

# Renames the speaker of the third line as the transcript's name field does, once the transcript is on screen and
# painted, and notes the time to the painted frame that shows the new name, from the rename and from the host's
# answer of the call read that followed.
RENAME_SPEAKER = """
const name = arguments[0];
const who = () => document.querySelector('.lines .line:nth-child(3) .who');
const start = performance.now();
const shown = new Promise((resolve) => {
  const observer = new MutationObserver(() => {
    if (who()?.textContent !== name) return;
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(resolve));
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
});
window.__rename = null;
window.webkit.messageHandlers.quillmoor
  .postMessage({ cmd: 'rename_speaker', args: { id: 1, speakerKey: 'remote:2', name } })
  .then(() => shown)
  .then(() => {
    const end = performance.now();
    window.__rename = [end - start, end - window.__fakeHost.answeredAt.get_call];
  });
"""
RENAME_GOAL_MS = 100
# (name, seconds of the call: a line every 3 s)
TRANSCRIPTS = (("rename, 30 lines  ", 90), ("rename, 2400 lines", 7200))

# Small objects made and read in a loop: the optimising tier inlines the constructor and keeps the fields in
# registers, which the first tier cannot.
HOT_LOOP = """
function Point(x, y) { this.x = x; this.y = y; }
const start = performance.now();
let sum = 0;
for (let i = 0; i < 5000000; i++) {
  const p = new Point(i, i + 1);
  sum += p.x * 0.5 + p.y;
}
return [performance.now() - start, sum];
"""


def window(dfg_on):
    saved = os.environ.get("JSC_useDFGJIT")
    if dfg_on:
        os.environ.pop("JSC_useDFGJIT", None)
    else:
        os.environ["JSC_useDFGJIT"] = "false"
    try:
        return Window(SERVER)
    finally:
        if saved is None:
            os.environ.pop("JSC_useDFGJIT", None)
        else:
            os.environ["JSC_useDFGJIT"] = saved


def measure(w, run):
    w.open("#/", FIRST_SHOW)
    shown, rows, answered = w.wait("window.__shownAt !== undefined && "
                                   "[window.__shownAt, window.__rowsAt, window.__fakeHost.answeredAt.list_calls]")
    update_total, update_page = row_update(w, run, CALLS)
    w.open("#/", f"{{settings: S.SETTINGS, calls: S.manyCalls({SMALL})}}")
    w.wait(f"document.querySelectorAll('.side li').length === {SMALL} && "
           "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")
    small_total, small_page = row_update(w, run, SMALL)
    return {"show from answer": shown - answered, "rows from answer": rows - answered,
            "show from start": shown, "row from rename": update_total, "row from answer": update_page,
            f"row, {SMALL} calls, from rename": small_total, f"row, {SMALL} calls, from answer": small_page}


def row_update(w, run, count):
    """Renames the third call from the top of a list of `count` (ids run from the count down)."""
    w.run(ROW_UPDATE, f"Titel {run}", count - 2)
    return w.wait("window.__rowUpdate")


def rename(w, seconds, run):
    w.open("#/", f"{{settings: S.SETTINGS, calls: [S.longTranscriptCall({seconds})]}}")
    w.wait("document.querySelectorAll('.lines .line').length === arguments[0] && "
           "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))", seconds // 3)
    w.run(RENAME_SPEAKER, f"Bea {run}")
    total, page = w.wait("window.__rename")
    return {"from rename": total, "from answer": page}


def spread(values):
    return f"median {statistics.median(values):7.1f} ms  (range {min(values):.1f}–{max(values):.1f})"


SERVER = PageServer()
try:
    windows = {"DFG on ": window(True), "DFG off": window(False)}
    try:
        figures = {name: [] for name in windows}
        loops = {name: [] for name in windows}
        renames = {(name, label): [] for name in windows for label, _ in TRANSCRIPTS}
        for run in range(RUNS + 1):
            # Each round in the other order; the first round warms the caches and is not counted.
            order = list(windows) if run % 2 == 0 else list(reversed(windows))
            for name in order:
                result = measure(windows[name], run)
                loop_ms = windows[name].run(HOT_LOOP)[0]
                renamed = {label: rename(windows[name], seconds, run) for label, seconds in TRANSCRIPTS}
                if run > 0:
                    for label, figure in renamed.items():
                        renames[name, label].append(figure)
                    figures[name].append(result)
                    loops[name].append(loop_ms)
        print(f"{CALLS} calls in the main view, WebKitGTK, {RUNS} runs each, in turns:")
        for kind in figures["DFG on "][0]:
            for name in windows:
                print(f"  {kind:29} {name}: {spread([r[kind] for r in figures[name]])}")
        for name in windows:
            for kind in ("rename", "answer"):
                large = statistics.median(r[f"row from {kind}"] for r in figures[name])
                small = statistics.median(r[f"row, {SMALL} calls, from {kind}"] for r in figures[name])
                print(f"  one row from {kind}, {CALLS} / {SMALL} calls, {name}: ratio {large / small:.2f}")
        for name in windows:
            print(f"  hot loop          {name}: {spread(loops[name])}")
        print(f"A speaker renamed in a transcript, to the painted frame (goal for 2400 lines: < {RENAME_GOAL_MS} ms):")
        for name in windows:
            for label, _ in TRANSCRIPTS:
                for kind in ("from rename", "from answer"):
                    print(f"  {label} {kind:11} {name}: {spread([r[kind] for r in renames[name, label]])}")
            long, short = ([r["from rename"] for r in renames[name, label]] for label, _ in reversed(TRANSCRIPTS))
            ratio = statistics.median(long) / statistics.median(short)
            goal = statistics.median(long) / RENAME_GOAL_MS
            print(f"  {name}: 2400 / 30 lines {ratio:.2f}, 2400 lines / goal {goal:.2f} "
                  f"({'met' if goal < 1 else 'missed'})")
    finally:
        for w in windows.values():
            w.close()
finally:
    SERVER.stop()
