// Texts the page builds from the host's values. Dates are the payloads' RFC 3339 texts, shown in local time;
// "today" is the local calendar day of `now`.
import type { UpdateProgress } from './types';

const WEEKDAYS = ['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa'];
const megabytes = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 1 });

const two = (n: number) => String(n).padStart(2, '0');

/** The text of a rejection: a text unchanged, an error object's message, anything else converted. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason !== null && typeof reason === 'object' && 'message' in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

/** Width of a level meter, 0 to 1: linear in decibels from −60 dBFS (empty) to 0 dBFS (full). */
export function meterFraction(level: number | null | undefined): number {
  if (level === null || level === undefined || !(level > 0)) return 0;
  return Math.min(1, Math.max(0, (20 * Math.log10(level) + 60) / 60));
}

export function formatMegabytes(bytes: number): string {
  return `${megabytes.format(bytes / 1024 / 1024)} MB`;
}

export function updateProgressText(progress: UpdateProgress | null): string {
  if (progress === null) return 'Update wird heruntergeladen…';
  if (progress.total === null) return `Update wird heruntergeladen… ${formatMegabytes(progress.downloaded)}`;
  if (progress.downloaded >= progress.total) return 'Update wird installiert…';
  return `Update wird heruntergeladen… ${Math.floor((progress.downloaded * 100) / progress.total)} %`;
}

export function formatClock(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

export function formatMinutes(seconds: number): string {
  return `${Math.max(1, Math.round(seconds / 60))} min`;
}

export function formatDate(text: string): string {
  const d = new Date(text);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

export function formatDateTime(text: string): string {
  return `${formatDate(text)} ${formatClock(new Date(text))}`;
}

function shortDate(d: Date): string {
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.`;
}

/** Whole local calendar days from `date` to `now` (0 today, 1 yesterday). */
function daysAgo(date: Date, now: Date): number {
  const day = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  return Math.round((day(now) - day(date)) / 86_400_000);
}

function dayWord(date: Date, now: Date): string | null {
  const ago = daysAgo(date, now);
  return ago === 0 ? 'heute' : ago === 1 ? 'gestern' : null;
}

export function formatListTime(text: string, now = new Date()): string {
  const d = new Date(text);
  return `${dayWord(d, now) ?? shortDate(d)} ${formatClock(d)}`;
}

export function formatDetailTime(text: string, now = new Date()): string {
  const d = new Date(text);
  return `${dayWord(d, now) ?? `${WEEKDAYS[d.getDay()]} ${shortDate(d)}`} ${formatClock(d)}`;
}

export function formatPromptTime(start: string, end: string | null, now = new Date()): string {
  const s = new Date(start);
  const day = daysAgo(s, now) === 0 ? 'heute' : shortDate(s);
  const range = end === null ? formatClock(s) : `${formatClock(s)} – ${formatClock(new Date(end))}`;
  return `${day}, ${range}`;
}

export function formatPosition(seconds: number): string {
  const t = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

/** Elapsed recording time: minutes not wrapped at 60 (at least two digits), a colon and seconds. */
export function formatElapsed(seconds: number): string {
  const t = Math.max(0, Math.floor(seconds));
  return `${two(Math.floor(t / 60))}:${two(t % 60)}`;
}

/** "1 Tag", else "{} Tage". */
export function retentionLabel(days: number): string {
  return days === 1 ? '1 Tag' : `${days} Tage`;
}
