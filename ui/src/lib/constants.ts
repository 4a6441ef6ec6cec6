import type { ListState } from './types';

/** Languages a call can be transcribed in: the code sent to the host and the label shown. */
export const LANGUAGES: ReadonlyArray<{ code: string; label: string }> = [
  { code: 'de', label: 'Deutsch' },
  { code: 'en', label: 'Englisch' },
  { code: 'es', label: 'Spanisch' },
  { code: 'fr', label: 'Französisch' },
  { code: 'it', label: 'Italienisch' },
];

/** Beside a disabled install button; the host refuses an installation with the same text. */
export const BUSY_HINT = 'Nach der laufenden Aufnahme/Verarbeitung möglich';

const ME_COLOR = '#3b5bdb';
const REMOTE_COLORS = ['#2b8a3e', '#c2255c', '#e8590c', '#7048e8', '#0c8599', '#5c940d'];
// The same colours as the text of a line's speaker: a colour that reaches less than 4.5 : 1 on the backgrounds of
// the lines (the page, a hovered line, the active line) is replaced by the nearest darker shade of its hue that
// reaches it (remote 1, 3, 5 and 6); the dots and chips keep the colours above.
const REMOTE_TEXT_COLORS = ['#277e39', '#c2255c', '#bf490a', '#7048e8', '#0b798c', '#4d7b0b'];

/** The place of "remote:N" in the remote colours, cycling through six from N = 1; the first for any other key. */
function remoteColorIndex(key: string): number {
  const n = remoteNumber(key);
  return n === null ? 0 : (n - 1) % REMOTE_COLORS.length;
}

/** The colour of a speaker key: "me", or "remote:N" cycling through six colours from N = 1. */
export function speakerColor(key: string): string {
  return key === 'me' ? ME_COLOR : REMOTE_COLORS[remoteColorIndex(key)];
}

/** The colour of a speaker's name written as text: its colour, or a darker shade of it where that is too light. */
export function speakerTextColor(key: string): string {
  return key === 'me' ? ME_COLOR : REMOTE_TEXT_COLORS[remoteColorIndex(key)];
}

/** N of "remote:N" when N is a positive integer, else null. */
export function remoteNumber(key: string): number | null {
  const match = /^remote:(\d+)$/.exec(key);
  if (!match) return null;
  const n = Number(match[1]);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

/** Text and colour class of the status pill. */
export const LIST_STATES: Readonly<Record<ListState, { text: string; tone: string }>> = {
  done: { text: 'fertig', tone: 'done' },
  ready_to_upload: { text: 'bereit zum Hochladen', tone: 'ready' },
  processing: { text: 'wird verarbeitet…', tone: 'processing' },
  awaiting_decision: { text: 'nicht transkribiert', tone: 'awaiting' },
  failed: { text: 'fehlgeschlagen', tone: 'failed' },
  recording: { text: 'Aufnahme läuft', tone: 'recording' },
};

export function statusText(state: ListState, interrupted = false): string {
  const text = LIST_STATES[state]?.text ?? state;
  return interrupted && state === 'awaiting_decision' ? `${text}, unterbrochen` : text;
}
