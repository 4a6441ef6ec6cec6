// Figures of the built page in headless Chromium against the fake host (run `npm run build` first):
// - first render of the main view with 10 000 calls, against the same view with 3 calls as peer;
// - first render of a 2-hour transcript, against a 1-minute transcript as peer;
// - time per "levels" event in the recorder view (event handled, meters laid out);
// - one "call-updated" in a list of 10 000 calls, against the same event in a list of 7;
// - a speaker renamed in a 2-hour transcript, against the same rename in 30 lines.
// Each figure is the median of several fresh page loads. Prints one line per figure. "Rows in the document" is the
// page's own work after the host answered; "painted frame" adds the engine's layout and paint of that frame.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, serveDist } from '../tests/browser/harness.mjs';
import { longTranscriptCall, manyCalls, SETTINGS } from '../tests/browser/scenarios.mjs';

const RUNS = Number(process.env.RUNS ?? 7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs before the page's scripts: notes the time of the first frame in which `selector` has `count` matches.
const firstFrameWatch = (selector, count) => `(() => {
  const check = () => {
    if (document.querySelectorAll(${JSON.stringify(selector)}).length < ${count}) return;
    observer.disconnect();
    window.__rowsAt = performance.now();
    // the second frame callback runs once the frame holding the rows has been painted
    requestAnimationFrame(() => requestAnimationFrame(() => (window.__firstFrameAt = performance.now())));
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { childList: true, subtree: true });
})();`;

async function firstRender(context, base, route, scenario, selector, count, answeredBy) {
  const page = await openPage(context, base, route, scenario, undefined, firstFrameWatch(selector, count));
  await page.waitForFunction(() => window.__firstFrameAt !== undefined, null, { timeout: 60000 });
  const [rows, frame, answered] = await page.evaluate(
    (cmd) => [window.__rowsAt, window.__firstFrameAt, window.__fakeHost.answeredAt[cmd]],
    answeredBy,
  );
  await page.close();
  return { fromStart: frame, inserted: rows - answered, painted: frame - answered };
}

async function measure(context, base, label, route, scenario, selector, count, answeredBy) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await firstRender(context, base, route, scenario, selector, count, answeredBy));
  return {
    label,
    fromStart: median(runs.map((r) => r.fromStart)),
    inserted: median(runs.map((r) => r.inserted)),
    painted: median(runs.map((r) => r.painted)),
  };
}

async function levels(context, base) {
  const scenario = {
    settings: SETTINGS,
    recording: { state: 'recording', call_id: 1, app: 'Teams', started_at: new Date().toISOString() },
  };
  const page = await openPage(context, base, '#/recorder', scenario, { width: 300, height: 200 });
  await page.locator('.meter').first().waitFor();
  const perEvent = await page.evaluate(async () => {
    const bars = [...document.querySelectorAll('.meter > div')];
    const count = 2000;
    const start = performance.now();
    for (let i = 0; i < count; i++) {
      window.__quillmoor_event('levels', { mic: (i % 100) / 100, out: ((i * 7) % 100) / 100, failed_tracks: i % 2 ? ['out'] : [] });
      await Promise.resolve();
      for (const bar of bars) void bar.getBoundingClientRect().width;
    }
    return (performance.now() - start) / count;
  });
  await page.close();
  return perEvent;
}

// Runs in the page: sends `cmd` to the fake host as the page's own controls would and waits for the painted frame in
// which `selector` first holds `text`. Answers the time from the command and from the host's answer of `reload`
// (the read that the page makes on "call-updated"): the second is the page's own work. It leaves out the fake host's,
// which in the program is the command in another process and the bridge's making of the answer's string; the
// fake host keeps the call list's text and makes one new string of it per read, as that bridge does.
const editAndWait = async ([cmd, args, reload, selector, text]) => {
  const start = performance.now();
  const shown = new Promise((resolve) => {
    const check = () => {
      if (!document.querySelector(selector)?.textContent.includes(text)) return;
      observer.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(resolve));
    };
    const observer = new MutationObserver(check);
    observer.observe(document, { childList: true, subtree: true, characterData: true });
  });
  await window.webkit.messageHandlers.quillmoor.postMessage({ cmd, args });
  await shown;
  const end = performance.now();
  return { total: end - start, page: end - window.__fakeHost.answeredAt[reload] };
};

/** The medians of the times from an edit to the painted frame that shows it, each run in a fresh page. */
async function repaint(context, base, scenario, [ready, count], edit) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await openPage(context, base, '#/', scenario);
    await page.waitForFunction(([s, n]) => document.querySelectorAll(s).length >= n, [ready, count], { timeout: 60000 });
    await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
    runs.push(await page.evaluate(editAndWait, edit(i)));
    await page.close();
  }
  return { total: median(runs.map((r) => r.total)), page: median(runs.map((r) => r.page)) };
}

/** "{small} ms, {large} ms, ratio {large/small}" of one kind of time. */
const pair = (small, large, key) =>
  `${small[key].toFixed(1)} ms against ${large[key].toFixed(1)} ms, ratio ${(large[key] / small[key]).toFixed(2)}`;

const server = await serveDist();
const profile = await mkdtemp(join(tmpdir(), 'quillmoor-bench-'));
const context = await launchBrowser(profile);
try {
  const fewCalls = manyCalls(3);
  const results = [
    await measure(context, server.base, 'main view, 3 calls', '#/', { settings: SETTINGS, calls: fewCalls }, '.side li', 3, 'list_calls'),
    await measure(context, server.base, 'main view, 10 000 calls', '#/', { settings: SETTINGS, calls: manyCalls(10_000) }, '.side li', 10, 'list_calls'),
    await measure(context, server.base, 'transcript, 1 minute', '#/', { settings: SETTINGS, calls: [longTranscriptCall(60)] }, '.lines .line', 20, 'get_call'),
    await measure(context, server.base, 'transcript, 2 hours', '#/', { settings: SETTINGS, calls: [longTranscriptCall(7200)] }, '.lines .line', 20, 'get_call'),
  ];
  for (const r of results) {
    console.log(
      `${r.label}: after the host's answer ${r.inserted.toFixed(1)} ms to the rows in the document, ` +
        `${r.painted.toFixed(1)} ms to the painted frame (${r.fromStart.toFixed(1)} ms after navigation start)`,
    );
  }
  const ratio = (a, b, key) => (a[key] / b[key]).toFixed(2);
  console.log(`ratio 10 000 / 3 calls: rows ${ratio(results[1], results[0], 'inserted')}, painted ${ratio(results[1], results[0], 'painted')}`);
  console.log(`ratio 2-hour / 1-minute transcript: rows ${ratio(results[3], results[2], 'inserted')}, painted ${ratio(results[3], results[2], 'painted')}`);
  console.log(`levels event in the recorder view: ${(await levels(context, server.base)).toFixed(3)} ms per event`);

  // One call of the list renamed: the host sends "call-updated", the page reads the list again and shows the row.
  // The third row from the top: ids run from the count down.
  const retitle = (count) => (i) => ['rename_call', { id: count - 2, title: `Titel ${i}` }, 'list_calls', '.side li:nth-child(3)', `Titel ${i}`];
  const list7 = await repaint(context, server.base, { settings: SETTINGS, calls: manyCalls(7) }, ['.side li', 7], retitle(7));
  const list10k = await repaint(context, server.base, { settings: SETTINGS, calls: manyCalls(10_000) }, ['.side li', 10], retitle(10_000));
  console.log(`"call-updated" of one row, 7 calls against 10 000 calls: from the edit ${pair(list7, list10k, 'total')}`);
  console.log(`  from the host's answer ${pair(list7, list10k, 'page')}`);

  // A speaker renamed: the host sends "call-updated", the page reads the call again and shows the new name.
  const rename = (i) => ['rename_speaker', { id: 1, speakerKey: 'remote:2', name: `Bea ${i}` }, 'get_call', '.lines .line:nth-child(3) .who', `Bea ${i}`];
  const short = await repaint(context, server.base, { settings: SETTINGS, calls: [longTranscriptCall(90)] }, ['.lines .line', 30], rename);
  const long = await repaint(context, server.base, { settings: SETTINGS, calls: [longTranscriptCall(7200)] }, ['.lines .line', 2400], rename);
  console.log(`speaker rename, 30 lines against 2 hours (2400 lines): from the edit ${pair(short, long, 'total')}`);
  console.log(`  from the host's answer ${pair(short, long, 'page')}`);
} finally {
  await context.close();
  await server.stop();
  await rm(profile, { recursive: true, force: true });
}
