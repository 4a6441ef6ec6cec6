// What a keyboard or screen-reader user meets in the built page: controls named apart, a focus that can be seen
// and that comes back where it left.
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { manyCalls, sampleScenario, SETTINGS } from '../browser/scenarios.mjs';
import {
  accessible,
  addCall,
  afterEachKey,
  browserSession,
  changeCall,
  failFromNow,
  hold,
  hostLog,
  isFocused,
  release,
} from './browser-session';

const session = browserSession();
const open = (route: string, scenario: object = sampleScenario()) => session.open(route, scenario);

/** The sample call with a third remote speaker, so that a merge menu offers two speakers. */
function threeRemotes() {
  const scenario = sampleScenario();
  scenario.calls[0].segments!.push({ speaker_key: 'remote:3', start: 20, end: 24, text: 'Ich komme dazu.' });
  return scenario;
}

describe('names', () => {
  it('names the rename and merge buttons of each speaker after the speaker', async () => {
    const page = await open('#/', threeRemotes());
    const chips = page.locator('.speakers');
    await chips.getByText('Sprecher 3').waitFor();
    const names = [
      'Ich umbenennen',
      'Sprecher 1 umbenennen',
      'Sprecher 1 zusammenführen mit …',
      'Sprecher 2 umbenennen',
      'Sprecher 2 zusammenführen mit …',
      'Sprecher 3 umbenennen',
      'Sprecher 3 zusammenführen mit …',
    ];
    const found = [];
    for (const name of names) found.push([name, await chips.getByRole('button', { name, exact: true }).count()]);
    expect(found).toEqual(names.map((name) => [name, 1]));
    expect(await chips.getByRole('button').count()).toBe(names.length);
    await page.close();
  });

  it('says what the remove button of an empty allow-list entry removes', async () => {
    const page = await open('#/settings', { ...sampleScenario(), settings: { ...SETTINGS, allowlist: ['teams.exe', '', 'zoom.exe'] } });
    const remove = page.getByRole('button', { name: 'Leeren Eintrag entfernen', exact: true });
    await remove.waitFor();
    expect(await page.getByRole('button', { name: /entfernen$/ }).count()).toBe(3);
    await remove.click();
    expect(await page.locator('.chips').innerText()).toMatch(/^teams\.exe\s*✕\s*zoom\.exe\s*✕$/);
    await page.close();
  });
});

describe('focus', () => {
  const closings: [string, (page: Page) => Promise<void>][] = [
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['"Abbrechen"', (page) => page.getByRole('dialog').getByRole('button', { name: 'Abbrechen' }).click()],
    ['a click on the backdrop', (page) => page.mouse.click(8, 8)],
  ];
  it.each(closings)('comes back to "Löschen" after the delete dialog is closed with %s', async (_, close) => {
    const page = await open('#/');
    const opener = page.locator('section.pane').getByRole('button', { name: 'Löschen' });
    await opener.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').waitFor();
    await close(page);
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    expect(await isFocused(opener)).toBe(true);
    await page.close();
  });

  it('goes round the two buttons of the delete dialog with Tab and Shift+Tab', async () => {
    const page = await open('#/');
    await page.locator('section.pane').getByRole('button', { name: 'Löschen' }).click();
    const dialog = page.getByRole('dialog');
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? null);
    await expect.poll(focused).toBe('Abbrechen');
    expect(await afterEachKey(page, ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab'], focused)).toEqual([
      ['Tab', 'Löschen'],
      ['Tab', 'Abbrechen'],
      ['Tab', 'Löschen'],
      ['Shift+Tab', 'Abbrechen'],
      ['Shift+Tab', 'Löschen'],
    ]);
    expect(await dialog.count()).toBe(1);
    await page.close();
  });

  it.each([
    ['the title field', 'Titel ändern', 'Titel des Gesprächs'],
    ["a speaker's name field", 'Sprecher 1 umbenennen', 'Name für Sprecher 1'],
  ])('comes back to "✎" after Escape in %s', async (_, edit, field) => {
    const page = await open('#/');
    const button = page.locator('section.pane').getByRole('button', { name: edit, exact: true });
    await button.focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => isFocused(page.getByLabel(field))).toBe(true);
    await page.keyboard.press('Escape');
    await expect.poll(() => isFocused(button)).toBe(true);
    await page.close();
  });

  it('shows on the detail pane when Tab reaches it', async () => {
    const page = await open('#/');
    const pane = page.locator('section.pane');
    await pane.locator('h1').waitFor();
    for (let i = 0; i < 30 && !(await isFocused(pane)); i++) await page.keyboard.press('Tab');
    expect(await isFocused(pane)).toBe(true);
    const outline = await pane.evaluate((e: Element) => {
      const style = getComputedStyle(e);
      return style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth);
    });
    expect(outline).toBeGreaterThanOrEqual(2);
    await page.close();
  });

  it('opens the merge menu on its first item, moves with the arrow keys and comes back to "⇄" on Escape', async () => {
    const page = await open('#/', threeRemotes());
    const opener = page.getByRole('button', { name: 'Sprecher 1 zusammenführen mit …', exact: true });
    await opener.focus();
    await page.keyboard.press('Enter');
    const item = () =>
      page.evaluate(() => (document.activeElement?.getAttribute('role') === 'menuitem' ? document.activeElement.textContent!.trim() : null));
    await expect.poll(item).toBe('Sprecher 2');
    expect(await opener.getAttribute('aria-expanded')).toBe('true');
    expect(await afterEachKey(page, ['ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'Home'], item)).toEqual([
      ['ArrowDown', 'Sprecher 3'],
      ['ArrowDown', 'Sprecher 2'],
      ['ArrowUp', 'Sprecher 3'],
      ['End', 'Sprecher 3'],
      ['Home', 'Sprecher 2'],
    ]);
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('menu').count()).toBe(0);
    expect(await isFocused(opener)).toBe(true);
    await page.close();
  });
});

describe('focus in the call list', () => {
  // The list's rows in view are slots that the calls move through: the focus must stay with its call, or move to
  // a neighbour as a focus change, never stay on a slot that now shows another call, never drop to the page.
  const list = (count: number) => ({ settings: SETTINGS, calls: manyCalls(count) });
  const scroller = (page: Page) => page.locator('.side .scroller');
  const row = (page: Page, id: number) => page.locator(`.side [data-call="${id}"]`);
  /** The call whose row has the focus, "note" for the empty list's note, else the focused element's tag. */
  const focusedCall = (page: Page) =>
    page.evaluate(() => {
      const at = document.activeElement as HTMLElement | null;
      return at?.dataset.call ?? (at?.classList.contains('empty') ? 'note' : at?.tagName);
    });
  /** Settles once the list has not scrolled for a few frames (the engine may scroll in steps). */
  const scrollSettled = (page: Page) =>
    scroller(page).evaluate(
      (e: Element) =>
        new Promise<void>((resolve) => {
          let last = -1;
          let still = 0;
          const look = () => {
            still = e.scrollTop === last ? still + 1 : 0;
            last = e.scrollTop;
            if (still >= 5) resolve();
            else requestAnimationFrame(look);
          };
          look();
        }),
    );
  /** Notes the calls of the rows that take the focus from now on. */
  const noteFocusChanges = (page: Page) =>
    page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __focused: string[] }).__focused = seen;
      document.addEventListener('focusin', (e) => {
        const at = e.target as HTMLElement;
        seen.push(at.dataset.call ?? (at.classList.contains('empty') ? 'note' : at.tagName));
      });
    });
  const focusChanges = (page: Page) => page.evaluate(() => (window as unknown as { __focused: string[] }).__focused);
  const deleteElsewhere = (page: Page, id: number) =>
    page.evaluate((i) => {
      window.webkit!.messageHandlers!.quillmoor!.postMessage({ cmd: 'discard_call', args: { id: i } });
    }, id);

  /** The calls that PageDown moves by: the rows in view less one. */
  const pageRows = (page: Page) => scroller(page).evaluate((e: Element) => Math.floor(e.clientHeight / 54) - 1);

  // Each case: the keys pressed on the row of call 1995 (the sixth of 2000), and the call they move to, given the
  // rows a page moves by.
  const moves: [string, string[], (page: number) => number][] = [
    ['ArrowDown ×30', Array<string>(30).fill('ArrowDown'), () => 1965],
    ['PageDown ×4', Array<string>(4).fill('PageDown'), (p) => 1995 - 4 * p],
    ['End', ['End'], () => 1],
    ['End, ArrowUp, PageUp', ['End', 'ArrowUp', 'PageUp'], (p) => 2 + p],
    ['PageDown, Home, ArrowUp', ['PageDown', 'Home', 'ArrowUp'], () => 2000],
  ];
  it.each(moves)('moves the focus to its call with %s, and Enter selects that call', async (_, keys, expected) => {
    const page = await open('#/', list(2000));
    await row(page, 1995).click();
    const to = expected(await pageRows(page));
    for (const key of keys) await page.keyboard.press(key);
    expect(await focusedCall(page)).toBe(String(to));
    await page.keyboard.press('Enter');
    await expect.poll(async () => (await hostLog(page)).filter((m) => m.cmd === 'get_call').at(-1)?.args).toEqual({ id: to });
    expect(await page.locator('.side [aria-selected="true"]').getAttribute('data-call')).toBe(String(to));
    await page.close();
  });

  it('stays on its call when the list is scrolled away from it, and Enter selects that call', async () => {
    const page = await open('#/', list(2000));
    await row(page, 1995).click();
    await row(page, 2000).focus();
    await scroller(page).evaluate((e: Element) => (e.scrollTop = 54 * 40));
    await scrollSettled(page);
    expect(await focusedCall(page)).toBe('2000');
    await page.keyboard.press('Enter');
    await expect.poll(async () => (await hostLog(page)).filter((m) => m.cmd === 'get_call').at(-1)?.args).toEqual({ id: 2000 });
    await page.close();
  });

  it('is one Tab stop: Tab leaves it for the pane and Shift+Tab comes back to the selected call, wherever it is scrolled', async () => {
    const page = await open('#/', list(2000));
    await row(page, 1990).click();
    for (const key of ['PageDown', 'PageDown', 'PageDown']) await page.keyboard.press(key);
    expect(await afterEachKey(page, ['Tab', 'Shift+Tab', 'Shift+Tab', 'Tab'], () => focusedCall(page))).toEqual([
      ['Tab', 'SECTION'],
      ['Shift+Tab', '1990'],
      ['Shift+Tab', 'A'],
      ['Tab', '1990'],
    ]);
    await page.close();
  });

  it('goes with its call when a new call arrives above it', async () => {
    const page = await open('#/', list(5));
    await row(page, 3).focus();
    await addCall(page, { ...manyCalls(1)[0], id: 6, app: 'Neu', started_at: '2025-12-01T09:30:00Z' });
    await row(page, 6).waitFor();
    expect(await focusedCall(page)).toBe('3');
    await page.close();
  });

  // Each case: the calls, the call whose row has the focus, whether the list is scrolled to its end first, the
  // call another window deletes, and the call (or "note") that has the focus afterwards.
  const deletes: [string, number, number, boolean, number, string][] = [
    ['a newer call, the focus on the last of 5', 5, 1, false, 3, '1'],
    ['a newer call, the focus on the last of 2000 scrolled to the end', 2000, 1, true, 1500, '1'],
    ['the focused call, in the middle of 5', 5, 3, false, 3, '2'],
    ['the focused call, the last of 5', 5, 1, false, 1, '2'],
    ['the focused call, the last of 2000 scrolled to the end', 2000, 1, true, 1, '2'],
    ['the only call', 1, 1, false, 1, 'note'],
  ];
  it.each(deletes)('moves to a neighbour or stays on its call when another window deletes %s', async (_, count, focused, toEnd, deleted, after) => {
    const page = await open('#/', list(count));
    await page.locator('section.pane h1').waitFor();
    if (toEnd) {
      await scroller(page).evaluate((e: Element) => (e.scrollTop = e.scrollHeight));
      await scrollSettled(page);
    }
    await row(page, focused).focus();
    await noteFocusChanges(page);
    await deleteElsewhere(page, deleted);
    await expect.poll(() => row(page, deleted).count()).toBe(0);
    await expect.poll(() => focusedCall(page)).toBe(after);
    // the focus left a deleted call with a focus change, which a screen reader tells, not by a new name in place
    if (deleted === focused) expect((await focusChanges(page)).at(-1)).toBe(after);
    if (after === 'note') expect(await accessible(page, page.locator('.side .empty'))).toMatchObject({ name: 'Noch keine Gespräche aufgezeichnet.' });
    await page.close();
  });
});

const HOST_ERROR = 'Die Datenbank ist gesperrt';
const MISSING_KEY = 'API-Schlüssel für DeepScript fehlt – bitte in den Einstellungen eintragen.';

/** Presses `key` on a control reached by the keyboard. */
async function pressOn(control: Locator, key = 'Enter') {
  await control.focus();
  await control.press(key);
}

const pane = (page: Page) => page.locator('section.pane');
const button = (scope: Page | Locator, name: string) => scope.getByRole('button', { name, exact: true });

/** Opens the title field of the selected call with "✎" and types a title into it. */
async function typeTitle(page: Page, title: string) {
  await pressOn(button(pane(page), 'Titel ändern'));
  const field = page.getByLabel('Titel des Gesprächs');
  await expect.poll(() => isFocused(field)).toBe(true);
  await field.fill(title);
  return field;
}

/** Opens the name field of a speaker with its "✎" and types a name into it. */
async function typeName(page: Page, speaker: string, name: string) {
  await pressOn(button(page, `${speaker} umbenennen`));
  const field = page.getByLabel(`Name für ${speaker}`);
  await expect.poll(() => isFocused(field)).toBe(true);
  await field.fill(name);
  return field;
}

/**
 * Runs `steps` with `command` failing and its answer held until the browser has dropped the focus of the
 * control that the running command disabled, as it does when a command takes longer than a frame.
 */
async function failSlowly<T>(page: Page, command: string, steps: () => Promise<T>): Promise<T> {
  await failFromNow(page, command, HOST_ERROR);
  await hold(page, command);
  const result = await steps();
  await expect.poll(() => page.evaluate(() => document.activeElement === document.body)).toBe(true);
  await release(page, command);
  await page.getByText(HOST_ERROR).waitFor();
  return result;
}

describe('focus after a failed command', () => {
  // Each case: the route, the command that fails, and the steps that run it by keyboard, answering the control
  // that started it.
  const cases: [string, string, string, (page: Page) => Promise<Locator>][] = [
    ['the title field', '#/', 'rename_call', async (page) => {
      const field = await typeTitle(page, 'Angebot Süd');
      await field.press('Enter');
      return field;
    }],
    ["a speaker's name field", '#/', 'rename_speaker', async (page) => {
      const field = await typeName(page, 'Sprecher 1', 'Bernd');
      await field.press('Enter');
      return field;
    }],
    ['"Löschen" in the delete dialog', '#/', 'discard_call', async (page) => {
      await pressOn(button(pane(page), 'Löschen'));
      const confirm = button(page.getByRole('dialog'), 'Löschen');
      await pressOn(confirm);
      return confirm;
    }],
    ['"Verwerfen" of a call not transcribed', '#/', 'discard_call', async (page) => {
      await page.getByRole('option', { name: /Zoom · 12 min/ }).click();
      const discard = button(pane(page), 'Verwerfen');
      await pressOn(discard);
      return discard;
    }],
    ['"Verwerfen" in the prompt', '#/prompt', 'discard_call', async (page) => {
      const discard = button(page, 'Verwerfen');
      await pressOn(discard);
      return discard;
    }],
  ];
  it.each(cases)('comes back to %s (route %s) when %s fails', async (_, route, command, run) => {
    const page = await open(route);
    await page.locator('main, section.pane h1').first().waitFor();
    const control = await failSlowly(page, command, () => run(page));
    await expect.poll(() => isFocused(control)).toBe(true);
    await page.close();
  });

  it('goes on to "Erneut versuchen", described by the error, when "Transkribieren" fails and the call turns failed', async () => {
    // The host refuses a start without a DeepScript key: it marks the call failed and tells the windows before it
    // answers with the same text.
    const page = await open('#/', { ...sampleScenario(), deepscriptKey: '' });
    await page.getByRole('option', { name: /Zoom · 12 min/ }).click();
    const transcribe = button(pane(page), 'Transkribieren');
    await transcribe.waitFor();
    await page.evaluate(() => {
      const seen: Element[] = [];
      (window as unknown as { __alerts: Element[] }).__alerts = seen;
      const note = () => seen.push(...[...document.querySelectorAll('[role="alert"]')].filter((a) => !seen.includes(a)));
      new MutationObserver(note).observe(document.body, { childList: true, subtree: true });
    });
    await pressOn(transcribe);
    const retry = button(pane(page), 'Erneut versuchen');
    await expect.poll(() => isFocused(retry)).toBe(true);
    expect((await accessible(page, retry)).description).toBe(`Verarbeitung fehlgeschlagen ${MISSING_KEY}`);
    // an alert that is taken away again as soon as it came is cut off mid-sentence, if it is read at all
    const alertsGone = await page.evaluate(() => (window as unknown as { __alerts: Element[] }).__alerts.filter((a) => !a.isConnected).length);
    expect(alertsGone).toBe(0);
    await page.close();
  });

  it('keeps the typed title after a failed save and still ends the editing with Escape', async () => {
    const page = await open('#/');
    await pane(page).locator('h1').waitFor();
    const field = await failSlowly(page, 'rename_call', async () => {
      const typed = await typeTitle(page, 'Angebot Süd');
      await typed.press('Enter');
      return typed;
    });
    await expect.poll(() => isFocused(field)).toBe(true);
    await page.keyboard.type(' 2');
    expect(await field.inputValue()).toBe('Angebot Süd 2');
    await page.keyboard.press('Escape');
    await expect.poll(() => field.count()).toBe(0);
    expect(await isFocused(button(pane(page), 'Titel ändern'))).toBe(true);
    expect(await page.getByText(HOST_ERROR).count()).toBe(0);
    await page.close();
  });
});

describe('focus after a finished command', () => {
  const withMerge = () => {
    const scenario = sampleScenario();
    Object.assign(scenario.calls[0], { merges: { 'remote:2': 'remote:1' } });
    return scenario;
  };
  // Each case: the scenario, the route, the steps by keyboard, and where the focus goes on.
  const cases: [string, () => object, string, (page: Page) => Promise<void>, (page: Page) => Locator][] = [
    ['a title saved with Enter', sampleScenario, '#/', async (page) => {
      await (await typeTitle(page, 'Angebot Süd')).press('Enter');
    }, (page) => button(pane(page), 'Titel ändern')],
    ['a speaker name saved with Enter', sampleScenario, '#/', async (page) => {
      await (await typeName(page, 'Sprecher 1', 'Bernd')).press('Enter');
    }, (page) => button(page, 'Bernd umbenennen')],
    ['a merge chosen in the menu', sampleScenario, '#/', async (page) => {
      await pressOn(button(page, 'Sprecher 2 zusammenführen mit …'));
      await expect.poll(() => isFocused(page.getByRole('menuitem', { name: 'Sprecher 1' }))).toBe(true);
      await page.keyboard.press('Enter');
    }, (page) => button(page, 'Sprecher 1 umbenennen')],
    ['a merge undone with "rückgängig"', withMerge, '#/', async (page) => {
      await pressOn(button(page, 'rückgängig'));
    }, (page) => button(page, 'Sprecher 2 umbenennen')],
    ['a delete', sampleScenario, '#/', async (page) => {
      await pressOn(button(pane(page), 'Löschen'));
      await pressOn(button(page.getByRole('dialog'), 'Löschen'));
    }, (page) => page.locator('.side [aria-selected="true"]')],
    ['an upload', sampleScenario, '#/', async (page) => {
      await pressOn(button(pane(page), 'Transkript hochladen'));
    }, (page) => pane(page).locator('h1')],
    ['the way to the settings', sampleScenario, '#/', async (page) => {
      await pressOn(page.getByRole('link', { name: 'Einstellungen', exact: true }));
    }, (page) => page.getByRole('heading', { name: 'Einstellungen' })],
    ['the way back from the settings', sampleScenario, '#/settings', async (page) => {
      await pressOn(page.getByRole('link', { name: '← Zurück' }));
    }, (page) => page.getByRole('heading', { name: 'Gespräche' })],
  ];
  it.each(cases)('puts it where the user goes on after %s', async (_, scenario, route, run, next) => {
    const page = await open(route, scenario());
    await page.locator('section.pane h1, .card').first().waitFor();
    await run(page);
    await expect.poll(() => next(page).count()).toBe(1);
    await expect.poll(() => isFocused(next(page))).toBe(true);
    await page.close();
  });
});

describe('announced', () => {
  it.each([
    ['a failed stop in the recorder', '#/recorder', 'stop_recording', '■ Stopp'],
    ['a failed "Transkribieren" in the prompt', '#/prompt', 'transcribe_call', 'Transkribieren'],
  ])('reads out %s as an alert', async (_, route, command, name) => {
    const scenario = { ...sampleScenario(), recording: { state: 'recording', call_id: 9, app: 'Teams', started_at: new Date().toISOString() } };
    const page = await open(route, scenario);
    await failFromNow(page, command, HOST_ERROR);
    await button(page, name).click();
    await expect.poll(() => page.getByRole('alert').allTextContents()).toEqual([HOST_ERROR]);
    await page.close();
  });

  it('tells as a status when the selected call has been processed', async () => {
    const scenario = sampleScenario();
    Object.assign(scenario.calls[0], { status: 'processing' });
    const page = await open('#/', scenario);
    await pane(page).locator('.state').getByText('wird verarbeitet…').waitFor();
    await changeCall(page, 3, { status: 'done' });
    await expect.poll(() => pane(page).getByRole('status').textContent()).toBe('bereit zum Hochladen');
    await page.close();
  });
});

describe('names and descriptions', () => {
  const uploadedWithoutAudio = () => {
    const scenario = sampleScenario();
    Object.assign(scenario.calls[0], { crm_transcript_id: 'T-7', uploaded_at: '2025-12-01T12:00:00Z', audio_available: false, audio_deleted: true });
    return scenario;
  };
  // Each case: the scenario, the route, the element and what assistive technology hears of it.
  const cases: [string, () => object, string, (page: Page) => Promise<Locator>, object][] = [
    ['the detail pane', sampleScenario, '#/', async (page) => pane(page), { role: 'region', name: 'Ausgewähltes Gespräch' }],
    ["the API key's \"Speichern\"", sampleScenario, '#/settings', async (page) => page.locator('.key-row button', { hasText: 'Speichern' }), {
      name: 'DeepScript-Schlüssel speichern',
    }],
    ["the form's \"Speichern\"", sampleScenario, '#/settings', async (page) => page.locator('footer button', { hasText: 'Speichern' }), {
      name: 'Einstellungen speichern',
    }],
    ['the gear link', uploadedWithoutAudio, '#/', async (page) => page.locator('a.gear'), { name: 'Einstellungen' }],
    ['the link in the note on deleted audio', uploadedWithoutAudio, '#/', async (page) => pane(page).getByRole('link'), {
      name: 'Einstellungen zur Aufbewahrung',
    }],
    ['the model select', sampleScenario, '#/settings', async (page) => page.locator('select', { has: page.locator('option[value="premium"]') }), {
      name: 'Modell',
      description: 'Gilt für neue Transkriptionen.',
    }],
  ];
  it.each(cases)('tells %s apart', async (_, scenario, route, find, expected) => {
    const page = await open(route, scenario());
    await page.locator('section.pane h1, .card').first().waitFor();
    const element = await find(page);
    await element.waitFor();
    const heard = await accessible(page, element);
    expect(Object.fromEntries(Object.keys(expected).map((k) => [k, heard[k as keyof typeof heard]]))).toEqual(expected);
    await page.close();
  });

  it("tells the player's position as a time", async () => {
    const page = await open('#/');
    const slider = page.getByRole('slider', { name: 'Position' });
    await slider.fill('1.3');
    // what a screen reader reads instead of the number (Chromium's inspector reports only the number)
    await expect.poll(() => slider.getAttribute('aria-valuetext')).toBe('00:01');
    await page.close();
  });

  it('shows the amber hint of the settings at a contrast of at least 4.5 : 1', async () => {
    const page = await open('#/settings');
    const hint = page.getByText(/^Bitte mit Headset telefonieren/);
    const ratio = await hint.evaluate((e: Element) => {
      const channels = (css: string) => css.match(/[\d.]+/g)!.slice(0, 3).map(Number);
      const luminance = (css: string) => {
        const [r, g, b] = channels(css).map((c) => {
          const s = c / 255;
          return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      let back: Element | null = e;
      while (back && getComputedStyle(back).backgroundColor === 'rgba(0, 0, 0, 0)') back = back.parentElement;
      const [a, b] = [luminance(getComputedStyle(e).color), luminance(getComputedStyle(back!).backgroundColor)].sort((x, y) => y - x);
      return (a + 0.05) / (b + 0.05);
    });
    expect(ratio).toBeGreaterThanOrEqual(4.5);
    await page.close();
  });
});
