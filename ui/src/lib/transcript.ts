import { remoteNumber } from './constants';
import { formatPosition } from './format';
import type { SegmentView } from './types';

export interface Speaker {
  key: string;
  label: string;
}

interface LineIndex {
  /** Segment indices ordered by start, equal starts by transcript order. */
  order: number[];
  starts: number[];
  /** Largest end among order[0..i]: below t, no earlier line can hold t. */
  maxEnd: number[];
}

const indexes = new WeakMap<readonly SegmentView[], LineIndex>();

function lineIndex(segments: readonly SegmentView[]): LineIndex {
  let index = indexes.get(segments);
  if (index) return index;
  const order = segments.map((_, i) => i).sort((a, b) => segments[a].start - segments[b].start || a - b);
  const starts = order.map((i) => segments[i].start);
  const maxEnd: number[] = [];
  for (const [n, i] of order.entries()) maxEnd.push(Math.max(n > 0 ? maxEnd[n - 1] : -Infinity, segments[i].end));
  index = { order, starts, maxEnd };
  indexes.set(segments, index);
  return index;
}

/**
 * The line being spoken at t: the segment with start ≤ t < end; of several, the latest start, and of equal
 * starts the later one. Binary search over an index built once per segment list.
 */
export function activeLine(segments: readonly SegmentView[], t: number): number | null {
  const { order, starts, maxEnd } = lineIndex(segments);
  let lo = 0;
  let hi = starts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (starts[mid] <= t) lo = mid + 1;
    else hi = mid;
  }
  for (let n = lo - 1; n >= 0 && maxEnd[n] > t; n--) {
    if (segments[order[n]].end > t) return order[n];
  }
  return null;
}

function speakerOrder(key: string): number {
  if (key === 'me') return 0;
  return remoteNumber(key) ?? Number.MAX_SAFE_INTEGER;
}

/** Every speaker once, with the label of its first line: "me" first, then remote speakers by number. */
export function speakersOf(segments: readonly SegmentView[]): Speaker[] {
  const seen = new Map<string, string>();
  for (const s of segments) if (!seen.has(s.speaker_key)) seen.set(s.speaker_key, s.label);
  return [...seen]
    .map(([key, label]) => ({ key, label }))
    .sort((a, b) => speakerOrder(a.key) - speakerOrder(b.key));
}

/** What a screen reader says for a line's control: its time, speaker and text, as they stand on screen. */
export function lineName(start: number, speaker: string, text: string): string {
  return `${formatPosition(start)} ${speaker}: ${text}`;
}
