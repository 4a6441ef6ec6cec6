import { formatDetailTime, formatMinutes } from './format';
import type { CallSummary } from './types';

/** The app alone while recording, else the app and the duration. */
export function rowText(call: CallSummary): string {
  return call.list_state === 'recording' ? call.app : `${call.app} · ${formatMinutes(call.duration_secs)}`;
}

/** What the heading shows when the user has given no title. */
export function defaultTitle(call: CallSummary, now = new Date()): string {
  const parts = [call.app, formatDetailTime(call.started_at, now)];
  if (call.status !== 'recording') parts.push(formatMinutes(call.duration_secs));
  return parts.join(' · ');
}

/**
 * The call that takes a deleted call's place `at` (its index when the delete started): the next older one, else the
 * new last one, else none. The list may already lack the deleted call, as after a read that landed meanwhile.
 */
export function selectionAfterDelete(calls: readonly CallSummary[], deletedId: number, at: number): number | null {
  const rest = calls.filter((c) => c.id !== deletedId);
  if (rest.length === 0) return null;
  return rest[Math.min(Math.max(at, 0), rest.length - 1)].id;
}

/** Whether two list entries differ in any field, each compared through its JSON form (key order aside). */
export function entryChanged(before: CallSummary | undefined, after: CallSummary | undefined): boolean {
  if (before === undefined || after === undefined) return before !== after;
  const keys = new Set([...Object.keys(before), ...Object.keys(after)]) as Set<keyof CallSummary>;
  return [...keys].some((key) => JSON.stringify(before[key]) !== JSON.stringify(after[key]));
}
