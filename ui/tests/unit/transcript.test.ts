import { describe, expect, it } from 'vitest';
import { activeLine, lineName, speakersOf } from '../../src/lib/transcript';
import type { SegmentView } from '../../src/lib/types';

const seg = (start: number, end: number, speaker_key = 'me', label = 'Ich'): SegmentView => ({
  speaker_key,
  label,
  start,
  end,
  text: '',
});

describe('activeLine', () => {
  const plain = [seg(0, 2), seg(2, 5), seg(7, 9)];
  const overlapping = [seg(0, 10), seg(3, 6), seg(3, 5)];
  const unsorted = [seg(5, 8), seg(0, 3)];
  it.each([
    ['first line', plain, 0, 0],
    ['an end belongs to the next line', plain, 2, 1],
    ['in a gap', plain, 6, null],
    ['before the start', plain, -1, null],
    ['after the last line', plain, 9, null],
    ['the later start wins', overlapping, 4, 2],
    ['of equal starts the later line', overlapping, 5.5, 1],
    ['outer line after the inner ones end', overlapping, 7, 0],
    ['lines out of order', unsorted, 1, 1],
    ['no lines', [], 1, null],
  ])('%s', (_, segments, t, index) => expect(activeLine(segments, t)).toBe(index));

  it('agrees with a scan over a two-hour transcript', () => {
    const lines = Array.from({ length: 2400 }, (_, i) => seg(i * 3 + (i % 4 === 0 ? 0.5 : 0), i * 3 + 2.8 + (i % 5)));
    const scan = (t: number) => {
      let best: number | null = null;
      lines.forEach((s, i) => {
        if (s.start <= t && t < s.end && (best === null || s.start >= lines[best].start)) best = i;
      });
      return best;
    };
    for (let t = -1; t < 7300; t += 0.37) expect(activeLine(lines, t)).toBe(scan(t));
  });
});

it('lists speakers once, "me" first and remote speakers by number, unknown keys last', () => {
  const segments = [
    seg(0, 1, 'remote:10', 'Zehn'),
    seg(1, 2, 'remote:2', 'Bea'),
    seg(2, 3, 'odd', 'Sonder'),
    seg(3, 4, 'me', 'Ich'),
    seg(4, 5, 'remote:2', 'später'),
  ];
  expect(speakersOf(segments)).toEqual([
    { key: 'me', label: 'Ich' },
    { key: 'remote:2', label: 'Bea' },
    { key: 'remote:10', label: 'Zehn' },
    { key: 'odd', label: 'Sonder' },
  ]);
});

describe('lineName', () => {
  it.each([
    ['time, speaker and text', 12, 'Ich', 'Guten Tag.', '00:12 Ich: Guten Tag.'],
    ['past an hour', 3725.9, 'Anna', 'Ja.', '1:02:05 Anna: Ja.'],
    ['an empty name', 0, '', 'Hallo', '00:00 : Hallo'],
  ])('%s', (_, start, speaker, text, name) => expect(lineName(start, speaker, text)).toBe(name));
});
