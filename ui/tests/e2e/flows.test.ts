// The user's flows through the built page in headless Chromium, against the fake host.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { longTranscriptCall, manyCalls, sampleScenario, SETTINGS } from '../browser/scenarios.mjs';
import { addCall, browserSession, emit, hold, hostLog, release, screenshot } from './browser-session';

const session = browserSession();
const open = (route: string, scenario: object = sampleScenario(), viewport?: { width: number; height: number }) =>
  session.open(route, scenario, viewport);


describe('main view', () => {
  it('selects the newest call and shows its transcript as plain text', async () => {
    const page = await open('#/');
    const detail = page.locator('section.pane');
    await expect.poll(() => detail.locator('h1').textContent()).toBe('Angebot <b>Müller</b>');
    expect(await page.locator('[aria-selected="true"]').innerText()).toContain('Angebot <b>Müller</b>');
    expect(await page.getByLabel('2 offen').textContent()).toBe('2');
    expect(await detail.getByText('Hallo Anna, <i>schön</i> dass es klappt.').count()).toBe(1);
    expect(await detail.locator('i').count()).toBe(0);
    expect(await detail.locator('.pill').first().textContent()).toBe('bereit zum Hochladen');
    await screenshot(page, 'main');

    await page.getByRole('option', { name: /Zoom · 12 min/ }).click();
    await expect.poll(() => detail.locator('h1').textContent()).toMatch(/^Zoom · So 30\.11\. 15:00 · 12 min$/);
    expect(await detail.getByText('Noch nicht transkribiert.').count()).toBe(1);
    expect(await page.getByLabel('Sprache des Gesprächs').inputValue()).toBe('en');

    await page.getByRole('option', { name: /fehlgeschlagen/ }).click();
    await expect.poll(() => detail.locator('.failure').innerText()).toContain('DeepScript: Kontingent erschöpft');
    await page.close();
  });

  it('renames a speaker, merges two and undoes the merge', async () => {
    const page = await open('#/');
    const detail = page.locator('section.pane');
    await detail.getByText('Sprecher 1').first().waitFor();

    await detail.locator('.chip', { hasText: 'Sprecher 1' }).getByTitle('Umbenennen').click();
    const field = page.getByLabel('Name für Sprecher 1');
    await field.fill('Bernd <Vertrieb>');
    await field.press('Enter');
    await expect.poll(() => detail.locator('.speakers').innerText()).toContain('Bernd <Vertrieb>');
    expect(await detail.locator('.who', { hasText: 'Bernd <Vertrieb>' }).count()).toBe(1);

    await detail.locator('.chip', { hasText: 'Sprecher 2' }).getByRole('button', { name: 'Sprecher 2 zusammenführen mit …' }).click();
    await page.getByRole('menuitem', { name: 'Bernd <Vertrieb>' }).click();
    await expect.poll(() => detail.locator('.merges').innerText()).toContain('Sprecher 2 → Bernd <Vertrieb> zusammengeführt');
    expect(await detail.locator('.who', { hasText: 'Sprecher 2' }).count()).toBe(0);
    await screenshot(page, 'transcript-merged');

    await detail.getByRole('button', { name: 'rückgängig' }).click();
    await expect.poll(() => detail.locator('.merges').count()).toBe(0);
    expect(await detail.locator('.who', { hasText: 'Sprecher 2' }).count()).toBe(1);
    const edits = (await hostLog(page)).filter((m) => m.cmd.includes('speaker'));
    expect(edits).toEqual([
      { cmd: 'rename_speaker', args: { id: 3, speakerKey: 'remote:1', name: 'Bernd <Vertrieb>' } },
      { cmd: 'merge_speakers', args: { id: 3, fromKey: 'remote:2', intoKey: 'remote:1' } },
      { cmd: 'unmerge_speaker', args: { id: 3, fromKey: 'remote:2' } },
    ]);
    await page.close();
  });

  it('plays a call from memory, releases the lease and seeks from a line', async () => {
    const page = await open('#/');
    const detail = page.locator('section.pane');
    await detail.getByRole('button', { name: 'Abspielen' }).click();
    await expect.poll(() => detail.getByRole('button', { name: 'Pause' }).count()).toBe(1);
    const released = () => page.evaluate(() => (window as unknown as { __fakeHost: { released: object[] } }).__fakeHost.released);
    expect(await released()).toEqual([{ id: 3, lease: 1 }]);

    await detail.getByTitle('Ab hier abspielen').nth(2).click();
    await expect.poll(() => detail.locator('.line.active .text').textContent()).toBe('Ich bin auch dabei.');
    const prepares = (await hostLog(page)).filter((m) => m.cmd === 'prepare_playback');
    expect(prepares).toHaveLength(1);
    await page.close();
  });

  it('deletes a call only after confirmation and selects the next one', async () => {
    const page = await open('#/');
    const detail = page.locator('section.pane');
    await detail.locator('h1', { hasText: 'Angebot' }).waitFor();

    await detail.getByRole('button', { name: 'Löschen' }).click();
    const dialog = page.getByRole('dialog');
    expect(await dialog.locator('h1').textContent()).toBe('Gespräch löschen?');
    await screenshot(page, 'delete-dialog');
    const focused = () => page.evaluate(() => document.activeElement?.closest('dialog button')?.textContent ?? null);
    expect(await focused()).toBe('Abbrechen');
    await page.keyboard.press('Enter');
    expect(await page.getByRole('dialog').count()).toBe(0);

    await detail.getByRole('button', { name: 'Löschen' }).click();
    await page.getByRole('dialog').waitFor();
    const seen = new Set<string | null>();
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      seen.add(await focused());
    }
    // between the last and the first button the focus may rest on the browser, never on the page behind
    expect(await page.evaluate(() => document.activeElement === document.body || !!document.activeElement?.closest('dialog'))).toBe(true);
    expect([...seen].filter((s) => s !== null).sort()).toEqual(['Abbrechen', 'Löschen']);
    await page.keyboard.press('Escape');
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect((await hostLog(page)).some((m) => m.cmd === 'discard_call')).toBe(false);

    await detail.getByRole('button', { name: 'Löschen' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Löschen' }).click();
    await expect.poll(() => detail.locator('h1').textContent()).toMatch(/^Zoom/);
    expect(await page.locator('.side li').count()).toBe(2);
    await page.close();
  });

  // While the delete runs, the list changes: the host has already told the windows, a new call arrives, another
  // window deletes a newer call. The call selected afterwards is the one that was next older than the deleted one.
  const newCall = { ...manyCalls(1)[0], id: 11, app: 'Neu', title: null, started_at: '2025-12-01T09:30:00Z' };
  const meanwhile: [string, (page: Page) => Promise<void>, (rows: string[]) => boolean][] = [
    ['a list read without the call lands first', async () => {}, (rows) => rows.length === 9],
    ['a new call arrives at the top', (page) => addCall(page, newCall), (rows) => rows.length === 10 && rows[0].startsWith('Neu')],
    ['another window deletes a newer call', (page) => page.evaluate(() => {
      window.webkit!.messageHandlers!.quillmoor!.postMessage({ cmd: 'discard_call', args: { id: 10 } });
    }), (rows) => rows.length === 8],
  ];
  it.each(meanwhile)('selects the next older call after a delete when %s', async (_, change, changed) => {
    const page = await open('#/', { settings: SETTINGS, calls: manyCalls(10) });
    const rows = page.locator('.side li');
    await rows.nth(2).click();
    const detail = page.locator('section.pane');
    await expect.poll(async () => (await hostLog(page)).filter((m) => m.cmd === 'get_call').at(-1)?.args).toEqual({ id: 8 });
    await detail.getByRole('button', { name: 'Löschen' }).click();
    await hold(page, 'discard_call');
    await page.getByRole('dialog').getByRole('button', { name: 'Löschen' }).click();
    await change(page);
    await expect.poll(async () => changed(await rows.allInnerTexts())).toBe(true);
    await release(page, 'discard_call');
    // call 7: the fourth of the ten, a Teams call of 150 s
    await expect.poll(() => page.locator('[aria-selected="true"]').innerText()).toMatch(/^Teams · 3 min\n01\.12\. 09:57/);
    expect((await hostLog(page)).filter((m) => m.cmd === 'get_call').at(-1)?.args).toEqual({ id: 7 });
    await page.close();
  });

  it('reads the list again on a "call-updated" without a payload and reports no error', async () => {
    const page = await open('#/');
    const errors: string[] = [];
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    page.on('pageerror', (e) => errors.push(e.message));
    await page.locator('section.pane h1').waitFor();
    const reads = async () => (await hostLog(page)).filter((m) => m.cmd === 'list_calls').length;
    const before = await reads();
    await emit(page, 'call-updated', null);
    await expect.poll(reads).toBe(before + 1);
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe('long lists and transcripts', () => {
  it('keeps only the visible calls of ten thousand in the page and shows the oldest after scrolling', async () => {
    const page = await open('#/', { settings: SETTINGS, calls: manyCalls(10_000) });
    await page.locator('.side li').first().waitFor();
    expect(await page.locator('.side li').count()).toBeLessThan(60);
    await page.locator('.side .scroller').evaluate((e: Element) => (e.scrollTop = e.scrollHeight));
    // the oldest call: started 9999 minutes before the newest, 1530 s long
    await expect.poll(() => page.locator('.side li').last().innerText()).toMatch(/^Teams · 26 min\n24\.11\. 11:21/);
    expect(await page.locator('.side li').count()).toBeLessThan(60);
    await page.close();
  });

  it('brings the active line back into view when following is switched on again', async () => {
    const page = await open('#/', { settings: SETTINGS, calls: [longTranscriptCall(600)] });
    const pane = page.locator('section.pane');
    await pane.getByTitle('Ab hier abspielen').nth(150).click();
    await expect.poll(() => pane.locator('.line.active .time').innerText()).toMatch(/^07:3\d$/);
    const folgen = pane.getByRole('button', { name: 'folgen' });
    expect(await folgen.getAttribute('aria-pressed')).toBe('true');

    await page.mouse.move(600, 400);
    await page.mouse.wheel(0, -20000);
    await expect.poll(() => folgen.getAttribute('aria-pressed')).toBe('false');
    const inView = () =>
      page.evaluate(() => {
        const line = document.querySelector('.line.active')!.getBoundingClientRect();
        const view = document.querySelector('section.pane')!.getBoundingClientRect();
        return line.top >= view.top && line.bottom <= view.bottom;
      });
    // The wheel may still be scrolling when following has stopped: wait until the line is out of view.
    await expect.poll(inView).toBe(false);
    await folgen.click();
    await expect.poll(inView).toBe(true);
    await screenshot(page, 'transcript-following');
    await page.close();
  });
});

describe('prompt view', () => {
  it('transcribes the waiting call in its stored language', async () => {
    const page = await open('#/prompt', sampleScenario(), { width: 400, height: 180 });
    await page.getByText('Zoom · 12 min').waitFor();
    expect(await page.getByText('30.11., 15:00 – 15:12').count()).toBe(1);
    expect(await page.getByLabel('Sprache des Gesprächs').inputValue()).toBe('en');
    await screenshot(page, 'prompt');

    await page.getByRole('button', { name: 'Transkribieren' }).click();
    await page.getByText('Kein Gespräch wartet auf eine Entscheidung.').waitFor();
    expect((await hostLog(page)).find((m) => m.cmd === 'transcribe_call')?.args).toEqual({ id: 2, language: 'en' });
    await page.close();
  });
});

describe('settings page', () => {
  it('refuses an invalid start delay and saves a good value', async () => {
    const page = await open('#/settings');
    const start = page.getByRole('spinbutton').first();
    await start.waitFor();
    expect(await page.getByRole('combobox').first().inputValue()).toBe('alsa_input.usb-headset');
    expect(await page.getByRole('option', { name: 'alsa_input.usb-headset (nicht verfügbar)' }).count()).toBe(1);
    await screenshot(page, 'settings');

    await start.fill('0');
    await page.getByText('Start nach: 1–30 Sekunden').first().waitFor();
    await page.getByRole('button', { name: 'Einstellungen speichern' }).click();
    expect(await page.locator('footer .error').textContent()).toBe('Start nach: 1–30 Sekunden');
    expect((await hostLog(page)).some((m) => m.cmd === 'save_settings')).toBe(false);

    await start.fill('12');
    await page.locator('textarea').fill('Quillmoor\n\n quillmoor \n' + 'x'.repeat(61));
    await page.getByRole('button', { name: 'Einstellungen speichern' }).click();
    await expect.poll(() => page.locator('footer .error').textContent()).toBe(`Vokabular: „${'x'.repeat(61)}“ ist länger als 60 Zeichen`);

    await page.locator('textarea').fill('Quillmoor\n\n quillmoor \nTarnwick');
    await page.getByRole('button', { name: 'Einstellungen speichern' }).click();
    await expect.poll(() => page.locator('footer .saved').textContent()).toBe('Einstellungen gespeichert ✓');
    expect(await page.locator('textarea').inputValue()).toBe('Quillmoor\nTarnwick');
    const stored = await page.evaluate(() => (window as unknown as { __fakeHost: { settings: { start_after_secs: number } } }).__fakeHost.settings);
    expect(stored.start_after_secs).toBe(12);
    await page.close();
  });

  it.each([
    ['emptied', ''],
    ['0', '0'],
    ['3651', '3651'],
    ['2.5', '2.5'],
  ])('names "N Tage" for a retention %s and refuses it only on save', async (_, value) => {
    const page = await open('#/settings');
    const retention = page.getByRole('spinbutton', { name: 'Aufbewahrung der Audiodateien' });
    await retention.fill(value);
    const hint = page.getByText(/^Audio wird/);
    await expect.poll(() => hint.innerText()).toBe(
      'Audio wird N Tage nach der Transkription gelöscht, nicht transkribierte Aufnahmen N Tage nach dem Gespräch; das Transkript bleibt.',
    );
    expect(await retention.getAttribute('aria-invalid')).toBe('true');
    expect(await page.getByText('Aufbewahrung: 1–3650 Tage').count()).toBe(0);
    await page.getByRole('button', { name: 'Einstellungen speichern' }).click();
    await expect.poll(() => page.locator('footer .error').textContent()).toBe('Aufbewahrung: 1–3650 Tage');
    expect(await page.getByText('Aufbewahrung: 1–3650 Tage').count()).toBe(1);
    expect((await hostLog(page)).some((m) => m.cmd === 'save_settings')).toBe(false);
    await page.close();
  });
});

describe('recorder view', () => {
  it('shows the elapsed time and moving meters, and marks a failed track', async () => {
    const started = new Date(Date.now() - 65_000).toISOString();
    const scenario = { ...sampleScenario(), recording: { state: 'recording', call_id: 9, app: 'Teams', started_at: started } };
    const page = await open('#/recorder', scenario, { width: 300, height: 200 });
    await expect.poll(() => page.locator('.status .what').textContent()).toMatch(/^Teams · 01:\d\d$/);
    // the share of the meter that bar n covers on the screen, in percent to one decimal
    const width = (n: number) =>
      page
        .locator('.meter > div')
        .nth(n)
        .evaluate((e: Element) => `${Math.round((e.getBoundingClientRect().width / e.parentElement!.clientWidth) * 1000) / 10}%`);

    await emit(page, 'levels', { mic: 0.5, out: 0.001, failed_tracks: [] });
    await expect.poll(() => width(0)).toBe('90%');
    expect(await width(1)).toBe('0%');
    await emit(page, 'levels', { mic: 0.1, out: 1, failed_tracks: ['out'] });
    await expect.poll(() => width(1)).toBe('100%');
    expect(await width(0)).toBe('66.7%');
    expect(await page.getByText('⚠ Lautsprecherspur ausgefallen').count()).toBe(1);
    expect(await page.getByText('⚠ Mikrofonspur ausgefallen').count()).toBe(0);
    await screenshot(page, 'recorder');

    await page.getByRole('button', { name: '■ Stopp' }).click();
    await expect.poll(async () => (await hostLog(page)).map((m) => m.cmd)).toContain('stop_recording');
    await page.close();
  });
});
