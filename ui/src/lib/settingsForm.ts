import type { AudioDevice } from './types';

function isWhole(value: unknown, lo: number, hi: number): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= lo && value <= hi;
}

/** Empty when value is a whole number from lo to hi, else "{label}: {lo}–{hi} Sekunden". */
export function secondsError(value: unknown, label: string, lo: number, hi: number): string {
  return isWhole(value, lo, hi) ? '' : `${label}: ${lo}–${hi} Sekunden`;
}

export const startError = (value: unknown) => secondsError(value, 'Start nach', 1, 30);
export const endError = (value: unknown) => secondsError(value, 'Ende nach', 3, 120);
export const retentionValid = (value: unknown): value is number => isWhole(value, 1, 3650);
export const RETENTION_ERROR = 'Aufbewahrung: 1–3650 Tage';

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
