import { SETTINGS_RANGES } from './settingsRanges';
import type { AudioDevice } from './types';

const {
  start_after_secs: START,
  end_after_secs: END,
  retention_days: RETENTION,
  vocabulary_terms: TERMS,
  vocabulary_term_characters: TERM_CHARACTERS,
} = SETTINGS_RANGES;

function isWhole(value: unknown, lo: number, hi: number): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= lo && value <= hi;
}

/** Empty when value is a whole number from lo to hi, else "{label}: {lo}–{hi} Sekunden". */
export function secondsError(value: unknown, label: string, lo: number, hi: number): string {
  return isWhole(value, lo, hi) ? '' : `${label}: ${lo}–${hi} Sekunden`;
}

export const startError = (value: unknown) => secondsError(value, 'Start nach', START.min, START.max);
export const endError = (value: unknown) => secondsError(value, 'Ende nach', END.min, END.max);
export const retentionValid = (value: unknown): value is number => isWhole(value, RETENTION.min, RETENTION.max);
export const RETENTION_ERROR = `Aufbewahrung: ${RETENTION.min}–${RETENTION.max} Tage`;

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
  if (!isWhole(terms.length, TERMS.min, TERMS.max)) return `Vokabular: höchstens ${TERMS.max} Begriffe`;
  const long = terms.find((term) => !isWhole([...term].length, TERM_CHARACTERS.min, TERM_CHARACTERS.max));
  return long === undefined ? '' : `Vokabular: „${long}“ ist länger als ${TERM_CHARACTERS.max} Zeichen`;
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
