// What a keyboard or screen-reader user meets in the built page: controls named apart, a focus that can be seen
// and that comes back where it left.
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { sampleScenario, SETTINGS } from '../browser/scenarios.mjs';
import { browserSession } from './browser-session';

const session = browserSession();
const open = (route: string, scenario: object = sampleScenario()) => session.open(route, scenario);

const isFocused = (locator: Locator) => locator.evaluate((e: Element) => e === document.activeElement);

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
    const moves = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'Home']) {
      await page.keyboard.press(key);
      moves.push([key, await item()]);
    }
    expect(moves).toEqual([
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
