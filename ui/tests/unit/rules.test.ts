import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { defaultTitle, entryChanged, rowText, selectionAfterDelete } from '../../src/lib/calls';
import { speakerColor, speakerTextColor, statusText } from '../../src/lib/constants';
import { isTabKey } from '../../src/lib/keys';
import { routeOf } from '../../src/lib/route';
import { deviceOptions, rangeRefusals, type RangedSetting, withAllowlistEntry } from '../../src/lib/settingsForm';
import type { CallSummary, ListState } from '../../src/lib/types';

describe('route choice', () => {
  it.each([
    ['', 'main'],
    ['#', 'main'],
    ['#/', 'main'],
    ['#/recorder', 'recorder'],
    ['#/settings', 'settings'],
    ['#/prompt', 'prompt'],
    ['#/Settings', 'main'],
    ['#/settings/', 'main'],
    ['#/unknown', 'main'],
  ])('%j shows %s', (hash, route) => expect(routeOf(hash)).toBe(route));
});

describe('speaker colours', () => {
  it.each([
    ['me', '#3b5bdb'],
    ['remote:1', '#2b8a3e'],
    ['remote:2', '#c2255c'],
    ['remote:6', '#5c940d'],
    ['remote:7', '#2b8a3e'],
    ['remote:0', '#2b8a3e'],
    ['remote:x', '#2b8a3e'],
    ['remote:-2', '#2b8a3e'],
    ['other', '#2b8a3e'],
  ])('%s', (key, color) => expect(speakerColor(key)).toBe(color));
});

/** WCAG's contrast ratio of two colours "#rrggbb". */
function contrast(a: string, b: string): number {
  const luminance = (hex: string) => {
    const [r, g, b] = [1, 3, 5].map((i) => {
      const c = parseInt(hex.slice(i, i + 2), 16) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

describe('text colours', () => {
  // The backgrounds text stands on: a card or the list, the page (and a hovered line), a selected row or active line.
  const backgrounds = ['#ffffff', '#f5f6f9', '#eef2ff'];
  const muted = /--muted:\s*(#[0-9a-f]{6})/.exec(readFileSync(resolve(__dirname, '../../src/app.css'), 'utf8'))?.[1];
  const keys = ['me', 'remote:1', 'remote:2', 'remote:3', 'remote:4', 'remote:5', 'remote:6'];
  it.each([...keys.map((key) => [`the name of ${key}`, speakerTextColor(key)]), ['muted text', muted ?? 'missing']])(
    '%s reaches 4.5 : 1 on every background',
    (_, color) => {
      for (const background of backgrounds) expect(contrast(color, background), background).toBeGreaterThanOrEqual(4.5);
    },
  );
  it.each([
    ['me keeps its colour', 'me', '#3b5bdb'],
    ['remote 2 keeps its colour', 'remote:2', '#c2255c'],
    ['remote 7 writes as remote 1', 'remote:7', '#277e39'],
    ['an unnumbered key writes as remote 1', 'other', '#277e39'],
  ])('%s', (_, key, color) => expect(speakerTextColor(key)).toBe(color));
});

describe('Tab key', () => {
  it.each([
    ['Tab', { key: 'Tab', code: 'Tab' }, true],
    ['Shift+Tab in Chromium', { key: 'Tab', code: 'Tab', shiftKey: true }, true],
    ['Shift+Tab in WebKitGTK', { key: 'Unidentified', code: 'Tab', shiftKey: true }, true],
    ['Enter', { key: 'Enter', code: 'Enter' }, false],
    ['another unidentified key', { key: 'Unidentified', code: 'KeyA' }, false],
  ])('%s', (_, init, tab) => expect(isTabKey(new KeyboardEvent('keydown', init))).toBe(tab));
});

describe('list state texts', () => {
  it.each<[ListState, boolean, string]>([
    ['done', false, 'fertig'],
    ['ready_to_upload', false, 'bereit zum Hochladen'],
    ['processing', false, 'wird verarbeitet…'],
    ['awaiting_decision', false, 'nicht transkribiert'],
    ['awaiting_decision', true, 'nicht transkribiert, unterbrochen'],
    ['failed', true, 'fehlgeschlagen'],
    ['recording', false, 'Aufnahme läuft'],
  ])('%s (interrupted %s)', (state, interrupted, text) => expect(statusText(state, interrupted)).toBe(text));
});

const call = (id: number, fields: Partial<CallSummary> = {}): CallSummary => ({
  id,
  app: 'Teams',
  started_at: '2026-12-01T10:00:00+01:00',
  duration_secs: 90,
  status: 'done',
  list_state: 'done',
  needs_action: false,
  interrupted: false,
  title: null,
  crm_transcript_id: null,
  uploaded_at: null,
  ...fields,
});

describe('call texts', () => {
  it('row text leaves out the duration while recording', () => {
    expect(rowText(call(1))).toBe('Teams · 2 min');
    expect(rowText(call(1, { list_state: 'recording', status: 'recording' }))).toBe('Teams');
  });

  it('default title', () => {
    const now = new Date('2026-12-20T12:00:00+01:00');
    expect(defaultTitle(call(1), now)).toBe('Teams · Di 01.12. 10:00 · 2 min');
    expect(defaultTitle(call(1, { status: 'recording' }), new Date('2026-12-01T12:00:00+01:00'))).toBe('Teams · heute 10:00');
  });
});

describe('list entry comparison', () => {
  const entry = call(1, { title: 'A' });
  const reordered = Object.fromEntries(Object.entries(entry).reverse()) as unknown as CallSummary;
  it.each([
    ['the same fields in another key order', entry, reordered, false],
    ['a changed title', entry, call(1, { title: 'B' }), true],
    ['a null that became a value', call(1), call(1, { uploaded_at: '2025-12-01T10:00:00Z' }), true],
    ['an entry that appeared', undefined, entry, true],
    ['no entry before or after', undefined, undefined, false],
  ])('%s', (_, before, after, changed) => expect(entryChanged(before, after)).toBe(changed));
});

describe('selection after a delete', () => {
  const five = [5, 4, 3, 2, 1].map((id) => call(id));
  const without = (...ids: number[]) => five.filter((c) => !ids.includes(c.id));
  // the list as it is when the delete has answered, the deleted call, the calls noted as older when it started
  it.each([
    ['the third of five selects the fourth', five, 3, [2, 1], 2],
    ['the first selects the second', five, 5, [4, 3, 2, 1], 4],
    ['the last selects the new last', five, 1, [], 2],
    ['the only call leaves nothing', [call(9)], 9, [], null],
    ['the third of five, from a list read that no longer holds it', without(3), 3, [2, 1], 2],
    ['the last of five, from a list read that no longer holds it', without(1), 1, [], 2],
    ['the only call, from a list read that is empty', [], 9, [], null],
    ['the third of five, after a new call arrived at the top', [call(6), ...without(3)], 3, [2, 1], 2],
    ['the third of five, after another window deleted a newer call', without(5, 3), 3, [2, 1], 2],
    ['the third of five, after another window deleted the next older call', without(3, 2), 3, [2, 1], 1],
    ['the fourth of five, after another window deleted every older call', without(2, 1), 2, [1], 3],
  ])('%s', (_, calls, deleted, older, next) => expect(selectionAfterDelete(calls, deleted, older)).toBe(next));
});

describe('settings checks', () => {
  const refusalOf = (field: RangedSetting, value: number | null) => rangeRefusals({ [field]: value })[field] ?? '';

  it.each([
    ['0', 0, 'Start nach: 1–30 Sekunden'],
    ['1', 1, ''],
    ['30', 30, ''],
    ['31', 31, 'Start nach: 1–30 Sekunden'],
    ['2.5', 2.5, 'Start nach: 1–30 Sekunden'],
    ['emptied', null, 'Start nach: 1–30 Sekunden'],
  ])('start delay %s', (_, value, error) => expect(refusalOf('start_after_secs', value)).toBe(error));

  it('end delay and retention bounds', () => {
    expect(refusalOf('end_after_secs', 2)).toBe('Ende nach: 3–120 Sekunden');
    expect(refusalOf('end_after_secs', 120)).toBe('');
    const refused = 'Aufbewahrung: 1–3650 Tage';
    const retention = [0, 1, 3650, 3651, 7.5, null].map((days) => refusalOf('retention_days', days));
    expect(retention).toEqual([refused, '', '', refused, refused, refused]);
  });

  it('keeps a configured device that is not connected', () => {
    const devices = [{ id: 'a', name: 'A' }];
    expect(deviceOptions(devices, null)).toEqual(devices);
    expect(deviceOptions(devices, 'a')).toEqual(devices);
    expect(deviceOptions(devices, 'usb')).toEqual([...devices, { id: 'usb', name: 'usb (nicht verfügbar)' }]);
  });

  it.each([
    ['trimmed and lower case', ['teams.exe'], '  Phone.EXE ', ['teams.exe', 'phone.exe']],
    ['already listed', ['teams.exe'], 'TEAMS.exe', ['teams.exe']],
    ['blanks only', ['teams.exe'], '   ', ['teams.exe']],
  ])('allow-list: %s', (_, list, input, after) => expect(withAllowlistEntry(list, input)).toEqual(after));
});
