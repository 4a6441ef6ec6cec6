import { describe, expect, it } from 'vitest';
import {
  errorText,
  formatDate,
  formatDateTime,
  formatDetailTime,
  formatElapsed,
  formatListTime,
  formatMegabytes,
  formatMinutes,
  formatPosition,
  formatPromptTime,
  meterFraction,
  retentionLabel,
  updateProgressText,
} from '../../src/lib/format';

// Tests run with TZ=Europe/Berlin; "now" is a Monday shortly after midnight in winter time.
const NOW = new Date('2026-12-14T00:05:00+01:00');

describe('formatPosition', () => {
  it.each([
    ['zero', 0, '00:00'],
    ['fraction rounded down', 75.9, '01:15'],
    ['just below an hour', 3599.99, '59:59'],
    ['an hour and more', 3725, '1:02:05'],
    ['ten hours', 36000, '10:00:00'],
    ['negative', -3, '00:00'],
    ['not a number', Number.NaN, '00:00'],
  ])('%s', (_, seconds, text) => expect(formatPosition(seconds)).toBe(text));
});

describe('formatMinutes', () => {
  it.each([
    [0, '1 min'],
    [89, '1 min'],
    [90, '2 min'],
    [3600, '60 min'],
  ])('%d s', (seconds, text) => expect(formatMinutes(seconds)).toBe(text));
});

describe('formatElapsed', () => {
  it.each([
    ['start', 0, '00:00'],
    ['an hour and five seconds', 3605, '60:05'],
    ['an hour and two minutes', 3720, '62:00'],
    ['clock skew', -4, '00:00'],
  ])('%s', (_, seconds, text) => expect(formatElapsed(seconds)).toBe(text));
});

describe('meterFraction', () => {
  it.each([
    ['full scale', 1.0, 1],
    ['−60 dB', 0.001, 0],
    ['−20 dB', 0.1, 2 / 3],
    ['−6 dB', 0.5, 0.8995],
    ['silence', 0, 0],
    ['negative', -0.5, 0],
    ['above full scale', 2, 1],
    ['below −60 dB', 0.0001, 0],
    ['null (not finite on the wire)', null, 0],
  ])('%s', (_, level, fraction) => expect(meterFraction(level)).toBeCloseTo(fraction, 3));
});

describe('updateProgressText and formatMegabytes', () => {
  it.each([
    ['no progress yet', null, 'Update wird heruntergeladen…'],
    ['half', { downloaded: 2_500_000, total: 5_000_000 }, 'Update wird heruntergeladen… 50 %'],
    ['rounded down', { downloaded: 999, total: 1000 }, 'Update wird heruntergeladen… 99 %'],
    ['size unknown', { downloaded: 1_572_864, total: null }, 'Update wird heruntergeladen… 1,5 MB'],
    ['size zero', { downloaded: 0, total: 0 }, 'Update wird installiert…'],
    ['complete', { downloaded: 10, total: 10 }, 'Update wird installiert…'],
  ])('%s', (_, progress, text) => expect(updateProgressText(progress)).toBe(text));

  it.each([
    [12 * 1024 * 1024, '12 MB'],
    [1_572_864, '1,5 MB'],
    [0, '0 MB'],
  ])('%d bytes', (bytes, text) => expect(formatMegabytes(bytes)).toBe(text));
});

describe('dates in local time', () => {
  it.each([
    ['today', '2026-12-13T23:30:00Z', 'heute 00:30', 'heute 00:30'],
    ['yesterday just before midnight', '2026-12-13T23:50:00+01:00', 'gestern 23:50', 'gestern 23:50'],
    ['older, other offset', '2026-02-03T10:00:00Z', '03.02. 11:00', 'Di 03.02. 11:00'],
    ['a Sunday', '2026-12-06T08:07:00+01:00', '06.12. 08:07', 'So 06.12. 08:07'],
  ])('%s', (_, text, list, detail) => {
    expect(formatListTime(text, NOW)).toBe(list);
    expect(formatDetailTime(text, NOW)).toBe(detail);
  });

  it('formats dates with the full year and the clock', () => {
    expect(formatDate('2024-12-24T14:03:00+01:00')).toBe('24.12.2024');
    expect(formatDateTime('2024-12-24T13:03:00.5Z')).toBe('24.12.2024 14:03');
  });

  it.each([
    ['today with an end', '2026-12-14T00:01:00+01:00', '2026-12-14T00:04:00+01:00', 'heute, 00:01 – 00:04'],
    ['yesterday has no day word', '2026-12-13T09:05:00+01:00', '2026-12-13T09:47:00+01:00', '13.12., 09:05 – 09:47'],
    ['no end', '2026-12-14T00:01:00+01:00', null, 'heute, 00:01'],
  ])('prompt time: %s', (_, start, end, text) => expect(formatPromptTime(start, end, NOW)).toBe(text));
});

describe('errorText', () => {
  it.each([
    ['a text unchanged', 'Gespräch nicht gefunden', 'Gespräch nicht gefunden'],
    ['an error object', new Error('Audio nicht vorhanden'), 'Audio nicht vorhanden'],
    ['an object with a message', { message: 'kaputt' }, 'kaputt'],
    ['a number', 42, '42'],
  ])('%s', (_, reason, text) => expect(errorText(reason)).toBe(text));
});

it('retention label', () => {
  expect(retentionLabel(1)).toBe('1 Tag');
  expect(retentionLabel(7)).toBe('7 Tage');
});
