import { SETTINGS_RANGES, type SettingsRange } from './settingsRanges';
import type { AudioDevice, Settings } from './types';

const { vocabulary_terms: TERMS, vocabulary_term_characters: TERM_CHARACTERS } = SETTINGS_RANGES;

function isWhole(value: unknown, range: SettingsRange): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= range.min && value <= range.max;
}

/** The range's refusal, its bounds (and the too long term) in place. */
function refusal(range: SettingsRange, term = ''): string {
  const values: Record<string, string> = { min: String(range.min), max: String(range.max), term };
  return range.refusal.replace(/\{(min|max|term)\}/g, (_, name: string) => values[name]);
}

/** The settings that have a range in the table: whole numbers the page checks before saving. */
export type RangedSetting = keyof typeof SETTINGS_RANGES & keyof Settings;

/**
 * The refusal of each setting given whose value lies outside its range (an emptied field's too), in the order of
 * the table; a setting within its range has none.
 */
export function rangeRefusals(settings: Partial<Settings>): Partial<Record<RangedSetting, string>> {
  const refusals: Partial<Record<RangedSetting, string>> = {};
  for (const [key, range] of Object.entries(SETTINGS_RANGES)) {
    const field = key as RangedSetting;
    if (field in settings && !isWhole(settings[field], range)) refusals[field] = refusal(range);
  }
  return refusals;
}

/** The refusal of the first setting outside its range, in the order of the table, as the host checks them. */
export const settingsRangeError = (settings: Settings) => Object.values(rangeRefusals(settings))[0] ?? '';

/**
 * The terms of the vocabulary text as the host keeps them: one a line, without white space at either end, empty
 * ones dropped, and of terms equal in lower case only the first, in its own letter case.
 */
export function vocabularyTerms(text: string): string[] {
  const terms: string[] = [];
  const seen = new Set<string>();
  for (const line of text.split('\n')) {
    const term = line.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '');
    const key = term.toLowerCase();
    if (term === '' || seen.has(key)) continue;
    seen.add(key);
    terms.push(term);
  }
  return terms;
}

/** Empty when the host takes the vocabulary text, else its refusal: too many terms, or the first too long one. */
export function vocabularyError(text: string): string {
  const terms = vocabularyTerms(text);
  if (!isWhole(terms.length, TERMS)) return refusal(TERMS);
  const long = terms.find((term) => !isWhole([...term].length, TERM_CHARACTERS));
  return long === undefined ? '' : refusal(TERM_CHARACTERS, long);
}

/** The devices to offer: a configured device that is not connected stays listed, marked as such. */
export function deviceOptions(devices: readonly AudioDevice[], configured: string | null): AudioDevice[] {
  if (configured === null || devices.some((d) => d.id === configured)) return [...devices];
  return [...devices, { id: configured, name: `${configured} (nicht verfügbar)` }];
}

/** The allow-list after adding an entry: trimmed, lower case, not twice, nothing for blanks. */
export function withAllowlistEntry(list: readonly string[], input: string): string[] {
  const entry = input.trim().toLowerCase();
  return entry === '' || list.includes(entry) ? [...list] : [...list, entry];
}
