// The views laid out with data that real use brings: long words and names, big numbers, errors beside full lists.
// Each case leaves a screenshot in test-results/layout-*.png.
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { manyCalls, sampleScenario, SETTINGS } from '../browser/scenarios.mjs';
import { browserSession, emit, failFromNow, screenshot as save } from './browser-session';

const { open } = browserSession();
const screenshot = (page: Page, name: string) => save(page, `layout-${name}`);

const LONG_URL = `https://crm.example.invalid/api/v2/transcripts/upload?session=${'a1b2c3d4'.repeat(24)}`;
const HOST_ERROR = `Verbindung fehlgeschlagen: ${LONG_URL} antwortet nicht (Zeitüberschreitung nach 30 Sekunden)`;

type Box = { left: number; top: number; right: number; bottom: number };
const box = (locator: Locator): Promise<Box> =>
  locator.evaluate((e: Element) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });

/** Whether an element shows its whole text: nothing cut by an ellipsis or hidden overflow. */
const whole = (locator: Locator) => locator.evaluate((e: Element) => e.scrollWidth <= e.clientWidth + 0.5);

/** How many lines an element's text takes. */
const lineCount = (locator: Locator) =>
  locator.evaluate((e: Element) => {
    const style = getComputedStyle(e);
    const inner = e.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    return Math.round(inner / parseFloat(style.lineHeight));
  });

/** Whether the page or one of the scrolling boxes among `selector` can be scrolled sideways. */
const scrollsSideways = (page: Page, selector: string) =>
  page.evaluate((s) => {
    const scrolling = (e: Element) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowX);
    const all = [document.scrollingElement!, ...[...document.querySelectorAll(s)].filter(scrolling)];
    return all.some((e) => e.scrollWidth > e.clientWidth + 0.5);
  }, selector);

const viewport = (page: Page) => page.evaluate(() => ({ width: innerWidth, height: innerHeight }));

describe('main view', () => {
  it('keeps the last of ten thousand calls in view while a list error shows above the list', async () => {
    const page = await open('#/', { settings: SETTINGS, calls: manyCalls(10_000) });
    await page.locator('.side li').first().waitFor();
    await failFromNow(page, 'list_calls', 'Liste nicht lesbar: Datenbank gesperrt');
    await emit(page, 'call-ended', { id: 1 });
    await page.getByText('Liste nicht lesbar: Datenbank gesperrt').waitFor();
    await page.locator('.side .scroller').evaluate((e: Element) => (e.scrollTop = e.scrollHeight));
    const last = page.locator('.side li').last();
    await expect.poll(() => last.innerText()).toMatch(/^Teams · 26 min/);
    await screenshot(page, 'list-error');
    const { height } = await viewport(page);
    expect((await box(last)).bottom).toBeLessThanOrEqual(height + 1);
    await page.close();
  });

  it('breaks long words of errors, titles and transcript lines inside their boxes', async () => {
    const scenario = sampleScenario();
    const [offer, , failed] = scenario.calls;
    offer.title = `Angebot-${'Rahmenvertragsverlängerungsverhandlung'.repeat(4)}`;
    offer.segments!.push({ speaker_key: 'me', start: 20, end: 24, text: `Bitte öffnen Sie ${LONG_URL} im Browser.` });
    failed.error = HOST_ERROR;
    const page = await open('#/', scenario);
    await page.locator('section.pane h1').waitFor();
    await failFromNow(page, 'list_calls', HOST_ERROR);
    await emit(page, 'call-ended', { id: 1 });
    await page.locator('.side .error').waitFor();
    await page.locator('section.pane').getByText(/^Bitte öffnen Sie/).waitFor();
    await screenshot(page, 'long-words');
    expect(await scrollsSideways(page, '.side, .side *, section.pane, section.pane *')).toBe(false);

    await failFromNow(page, 'list_calls');
    await page.getByRole('option', { name: /fehlgeschlagen/ }).click();
    await page.locator('.failure').getByText(HOST_ERROR).waitFor();
    await screenshot(page, 'long-failure');
    expect(await scrollsSideways(page, 'section.pane, section.pane *')).toBe(false);
    await page.close();
  });

  it('keeps the rename and merge buttons of a speaker with a very long name in the window', async () => {
    const scenario = sampleScenario();
    const name = 'Dr. Maximiliane Hohenzollern-Sigmaringen von Oberammergau, Leiterin Zentraleinkauf Süddeutschland';
    Object.assign(scenario.calls[0], { names: { 'remote:1': name } });
    const page = await open('#/', scenario);
    const chip = page.locator('.speakers .chip').nth(1);
    await chip.waitFor();
    await screenshot(page, 'long-speaker');
    const { width } = await viewport(page);
    for (const label of [`${name} umbenennen`, `${name} zusammenführen mit …`]) {
      expect((await box(chip.getByRole('button', { name: label }))).right).toBeLessThanOrEqual(width);
    }
    expect(await scrollsSideways(page, 'section.pane')).toBe(false);
    await page.close();
  });

  it('keeps "● Aufnahme" on one line beside a four-digit open-call badge', async () => {
    const calls = manyCalls(1500).map((c: object) => ({ ...c, status: 'awaiting_decision' }));
    const page = await open('#/', { settings: SETTINGS, calls });
    await page.getByLabel('1500 offen').waitFor();
    await screenshot(page, 'badge');
    expect(await lineCount(page.getByRole('button', { name: '● Aufnahme' }))).toBe(1);
    expect(await whole(page.getByLabel('1500 offen'))).toBe(true);
    await page.close();
  });

  it('shortens a row title but shows the date and the status of every row whole', async () => {
    const today = new Date();
    today.setHours(10, 0, 0, 0);
    const call = (id: number, fields: object) => ({
      id,
      app: 'Microsoft Teams',
      started_at: new Date(today.getTime() - id * 60_000).toISOString(),
      duration_secs: 1860,
      status: 'done',
      transcribed_at: today.toISOString(),
      segments: [],
      ...fields,
    });
    const calls = [
      call(1, { title: 'Angebot Müller: Rahmenvertrag Süd, zweite Verhandlungsrunde mit dem Einkauf' }),
      call(2, { status: 'awaiting_decision', interrupted: true }),
      call(3, { title: 'Kurz', status: 'awaiting_decision', interrupted: true }),
    ];
    const page = await open('#/', { settings: SETTINGS, calls });
    await page.locator('.side li').nth(2).waitFor();
    await screenshot(page, 'rows');
    for (let i = 0; i < 3; i++) {
      const row = page.locator('.side li').nth(i);
      expect(await row.locator('.when').innerText()).toMatch(/^heute \d\d:\d\d$/);
      expect(await whole(row.locator('.when'))).toBe(true);
      expect(await whole(row.locator('.pill'))).toBe(true);
    }
    await page.close();
  });
});

describe('side bar from the main window\'s width down to 200 % zoom', () => {
  // A row of every status, the longest day word, titles and a four-digit open-call badge, during a recording.
  function everyStatus() {
    const yesterday = new Date();
    yesterday.setDate(yesterday.getDate() - 1);
    yesterday.setHours(23, 58, 0, 0);
    const at = (minutes: number) => new Date(yesterday.getTime() - minutes * 60_000).toISOString();
    const call = (id: number, fields: object) => ({
      id,
      app: 'Microsoft Teams',
      started_at: at(2000 - id),
      duration_secs: 1860,
      status: 'done',
      transcribed_at: at(0),
      segments: [],
      ...fields,
    });
    const rows = [
      call(2000, { status: 'recording' }),
      call(1999, { title: 'Angebot Müller: Rahmenvertrag Süd' }),
      call(1998, { status: 'awaiting_decision', interrupted: true }),
      call(1997, { title: 'Rückruf', status: 'awaiting_decision', interrupted: true }),
      call(1996, { status: 'processing' }),
      call(1995, { title: 'Einkauf', status: 'failed', error: 'DeepScript: Kontingent erschöpft' }),
      call(1994, { title: 'Hochgeladen', crm_transcript_id: 'T-7', uploaded_at: at(0) }),
    ];
    const waiting = Array.from({ length: 1200 }, (_, i) => call(1 + i, { status: 'awaiting_decision' }));
    return {
      settings: SETTINGS,
      calls: [...rows, ...waiting],
      recording: { state: 'recording', call_id: 2000, app: 'Microsoft Teams', started_at: at(0) },
    };
  }

  it.each([
    [1000, 680],
    [880, 680],
    [760, 680],
    [640, 480],
    [500, 340],
  ])('cuts no status pill, no time and not the heading at %i×%i px', async (width, height) => {
    const page = await open('#/', everyStatus(), { width, height });
    await page.getByLabel('1203 offen').waitFor();
    await page.locator('.side li').nth(7).waitFor();
    await screenshot(page, `side-${width}`);
    // A text is cut when it reaches past its box's content edge by any fraction of a pixel (an ellipsis then
    // replaces its end), or when its box reaches past the side bar.
    const cut = await page.locator('.side').evaluate((side: Element) => {
      const found: string[] = [];
      const edge = side.getBoundingClientRect().right;
      const check = (e: Element, name: string) => {
        const text = document.createRange();
        text.selectNodeContents(e);
        const box = e.getBoundingClientRect();
        const style = getComputedStyle(e);
        const contentRight = box.right - parseFloat(style.paddingRight) - parseFloat(style.borderRightWidth);
        if (text.getBoundingClientRect().right > contentRight + 0.005 || box.right > edge + 0.005) found.push(name);
      };
      side.querySelectorAll('header > *, header .tools > *').forEach((e) => check(e, e.textContent!.trim()));
      side.querySelectorAll('li').forEach((row, i) => {
        if (i >= 8) return;
        check(row.querySelector('.pill')!, `${i}: ${row.querySelector('.pill')!.textContent}`);
        check(row.querySelector('.when')!, `${i}: ${row.querySelector('.when')!.textContent}`);
      });
      return found;
    });
    expect(cut).toEqual([]);
    await page.close();
  });
});

describe('main window enlarged', () => {
  // 200 % zoom of the main window's smallest size is 500 × 340 CSS pixels; 640 × 480 is the next step.
  const sizes = [
    { width: 500, height: 340 },
    { width: 640, height: 480 },
  ];
  const situations: [string, (page: Page) => Promise<void>][] = [
    ['a transcribed call', async (page) => void (await page.locator('section.pane .line').first().waitFor())],
    ['a call not transcribed', (page) => page.getByRole('option', { name: /Zoom · 12 min/ }).click()],
    ['a failed call', (page) => page.getByRole('option', { name: /fehlgeschlagen/ }).click()],
    ['the delete dialog', async (page) => {
      await page.locator('section.pane').getByRole('button', { name: 'Löschen' }).click();
      await page.getByRole('dialog').waitFor();
    }],
  ];
  const cases = sizes.flatMap((size) => situations.map(([name, show]) => [`${size.width}×${size.height}`, name, size, show] as const));

  it.each(cases)('at %s shows %s with readable text and every control whole', async (_, name, size, show) => {
    const scenario = sampleScenario();
    scenario.calls[2].error = HOST_ERROR;
    const page = await open('#/', scenario, size);
    await page.locator('section.pane h1').waitFor();
    await show(page);
    await page.locator('section.pane .state > *').first().waitFor();
    await screenshot(page, `zoom-${size.width}-${name.replaceAll(' ', '-')}`);
    expect(await scrollsSideways(page, '.side, .side *, section.pane, section.pane *, dialog, dialog *')).toBe(false);
    expect(await controlsCut(page)).toEqual([]);
    // the title and the text beside the actions keep at least 120 px: words, not letters, a line
    const narrow = await page.evaluate(() =>
      [...document.querySelectorAll('section.pane h1, section.pane .line .text, section.pane .state > *, dialog p')]
        .filter((e) => e.getBoundingClientRect().width < 120)
        .map((e) => `${e.textContent!.slice(0, 30)}: ${e.getBoundingClientRect().width}px`),
    );
    expect(narrow).toEqual([]);
    await page.close();
  });
});

/**
 * The controls of the page that are not shown whole: each must lie inside the window sideways and inside every
 * box around it that clips; a control of the dialog inside the window both ways (the pane scrolls up and down).
 */
const controlsCut = (page: Page) =>
  page.evaluate(() => {
    const cut: string[] = [];
    const inert = !!document.querySelector('dialog[open]');
    for (const control of document.querySelectorAll<HTMLElement>('button, select, input, textarea, a[href]')) {
      const r = control.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const inDialog = !!control.closest('dialog');
      if (inert && !inDialog) continue;
      const name = control.getAttribute('aria-label') ?? control.textContent!.trim() ?? control.tagName;
      let within = r.left >= -0.5 && r.right <= innerWidth + 0.5;
      if (inDialog) within &&= r.top >= -0.5 && r.bottom <= innerHeight + 0.5;
      for (let e = control.parentElement; e && within; e = e.parentElement) {
        if (getComputedStyle(e).overflowX === 'visible') continue;
        const box = e.getBoundingClientRect();
        within = r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
        if (inDialog && within) within = r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
      }
      if (!within) cut.push(name);
    }
    return cut;
  });

describe('settings page', () => {
  it('lines the start-at-login box up with the other fields while retention is empty', async () => {
    const page = await open('#/settings', sampleScenario());
    const retention = page.getByRole('spinbutton', { name: 'Aufbewahrung der Audiodateien' });
    await retention.fill('');
    await page.getByRole('checkbox', { name: 'Beim Anmelden starten' }).scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-general');
    const checkbox = await box(page.getByRole('checkbox', { name: 'Beim Anmelden starten' }));
    expect(checkbox.left).toBeCloseTo((await box(retention)).left, 0);
    await page.close();
  });
});

describe('small windows', () => {
  it('shows the elapsed time and the buttons of the recorder whole beside a long program name and a long error', async () => {
    const started = new Date(Date.now() - 3_905_000).toISOString();
    const scenario = {
      ...sampleScenario(),
      recording: { state: 'recording', call_id: 9, app: 'Microsoft Teams (Arbeit oder Schule)', started_at: started },
      failures: { stop_recording: HOST_ERROR },
    };
    const page = await open('#/recorder', scenario, { width: 300, height: 200 });
    await page.getByText(/65:0\d/).waitFor();
    await page.getByRole('button', { name: '■ Stopp' }).click();
    const error = page.locator('.recorder > .error');
    await error.waitFor();
    await screenshot(page, 'recorder');
    expect(await page.locator('.status .time').textContent()).toMatch(/^65:0\d$/);
    expect(await whole(page.locator('.status .time'))).toBe(true);
    await expectWholeWindow(page, ['■ Stopp', 'Verwerfen'], error);
    await page.close();
  });

  it.each([
    ['no failed track', []],
    ['the microphone track failed', ['mic']],
    ['the speaker track failed', ['out']],
    ['both tracks failed', ['mic', 'out']],
  ])('shows the text of a failed stop in the recorder beside the track warnings when %s', async (_, failed) => {
    const stopError =
      'Aufnahme fehlerhaft: C:\\Users\\maximiliane.hohenzollern\\AppData\\Roaming\\eu.tarnwick.quillmoor\\recordings\\' +
      '2026-12-14_09-05-12_out.wav: Auf dem Datenträger ist nicht genügend Speicherplatz verfügbar. (os error 112)';
    const scenario = {
      ...sampleScenario(),
      recording: { state: 'recording', call_id: 9, app: 'Microsoft Teams', started_at: new Date().toISOString() },
      failures: { stop_recording: stopError },
    };
    const page = await open('#/recorder', scenario, { width: 300, height: 200 });
    await page.getByText(/00:0\d/).waitFor();
    await emit(page, 'levels', { mic: 0.5, out: 0.2, failed_tracks: failed });
    await expect.poll(() => page.locator('.track .error').count()).toBe(failed.length);
    await page.getByRole('button', { name: '■ Stopp' }).click();
    const error = page.locator('.recorder > .error');
    await expect.poll(() => error.textContent()).toBe(stopError);
    await screenshot(page, `recorder-stop-error-${failed.join('-') || 'none'}`);
    const warnings = { mic: '⚠ Mikrofonspur ausgefallen', out: '⚠ Lautsprecherspur ausgefallen' };
    for (const track of failed) expect(await page.getByText(warnings[track as 'mic' | 'out']).isVisible()).toBe(true);
    const { height } = await viewport(page);
    const shown = await box(error);
    expect(shown.top).toBeGreaterThanOrEqual(0);
    expect(shown.bottom).toBeLessThanOrEqual(height);
    // the text fits, or the keyboard reaches its box, a Tab stop of its own (the program's engine makes no scrolling
    // box one by itself), and scrolls it to the end
    if (await error.evaluate((e: Element) => e.scrollHeight > e.clientHeight + 0.5)) {
      await page.getByRole('button', { name: 'Verwerfen' }).focus();
      await page.keyboard.press('Tab');
      expect(await error.evaluate((e: Element) => e === document.activeElement && e.getAttribute('tabindex') === '0')).toBe(true);
      await page.keyboard.press('End');
      await expect.poll(() => error.evaluate((e: Element) => e.scrollTop + e.clientHeight >= e.scrollHeight - 1)).toBe(true);
    }
    // nothing of the window lies over the text
    const covered = await error.evaluate((e: Element) => {
      const r = e.getBoundingClientRect();
      const points = [r.top + 2, (r.top + r.bottom) / 2, r.bottom - 2].map((y) => document.elementFromPoint(r.left + 20, y));
      return points.some((p) => p === null || !e.contains(p));
    });
    expect(covered).toBe(false);
    await expectWholeWindow(page, ['■ Stopp', 'Verwerfen'], error);
    await page.close();
  });

  it('shows the buttons of the prompt whole beside a long error', async () => {
    const scenario = sampleScenario();
    Object.assign(scenario.calls[1], { app: 'Microsoft Teams (Arbeit oder Schule) – Besprechung' });
    Object.assign(scenario, { prompts: [2, 1], failures: { transcribe_call: HOST_ERROR } });
    const page = await open('#/prompt', scenario, { width: 400, height: 180 });
    await page.getByText('Weitere Gespräche warten: 1').waitFor();
    await page.getByRole('button', { name: 'Transkribieren' }).click();
    const error = page.locator('.prompt > .error');
    await error.waitFor();
    await screenshot(page, 'prompt');
    await expectWholeWindow(page, ['Transkribieren', 'Verwerfen'], error);
    expect(await lineCount(page.locator('.prompt .what'))).toBe(1);
    await page.close();
  });
});

/** The window does not scroll, the buttons lie whole inside it and the error is inside it and can be read whole. */
async function expectWholeWindow(page: Page, buttons: string[], error: Locator) {
  const { width, height } = await viewport(page);
  expect(await page.evaluate(() => document.scrollingElement!.scrollHeight <= innerHeight)).toBe(true);
  for (const name of buttons) {
    const b = await box(page.getByRole('button', { name, exact: true }));
    expect(b.right).toBeLessThanOrEqual(width);
    expect(b.bottom).toBeLessThanOrEqual(height);
  }
  const e = await box(error);
  expect(e.bottom).toBeLessThanOrEqual(height);
  const readable = await error.evaluate((el: Element) => {
    const style = getComputedStyle(el);
    return el.scrollHeight <= el.clientHeight + 0.5 || style.overflowY === 'auto' || style.overflowY === 'scroll';
  });
  expect(readable).toBe(true);
}
