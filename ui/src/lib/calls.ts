import { statusText } from './constants';
import { formatDetailTime, formatListTime, formatMinutes } from './format';
import type { CallSummary } from './types';

/** The app alone while recording, else the app and the duration. */
export function rowText(call: CallSummary): string {
  return call.list_state === 'recording' ? call.app : `${call.app} · ${formatMinutes(call.duration_secs)}`;
}

/**
 * What a screen reader is told of a row: its texts in the order shown, each closed by a comma. A name read from
 * the row's content runs them together in WebKitGTK, which puts no break between the row's lines ("10:00Teams").
 */
export function rowName(call: CallSummary): string {
  const parts = call.needs_action ? ['Offen'] : [];
  parts.push(call.title ?? rowText(call), formatListTime(call.started_at));
  if (call.title) parts.push(rowText(call));
  parts.push(statusText(call.list_state, call.interrupted));
  return parts.join(', ');
}

/** What the heading shows when the user has given no title. */
export function defaultTitle(call: CallSummary, now = new Date()): string {
  const parts = [call.app, formatDetailTime(call.started_at, now)];
  if (call.status !== 'recording') parts.push(formatMinutes(call.duration_secs));
  return parts.join(' · ');
}

/** The ids of the calls after `id` in the list, the older ones, next older first; all of them when it is missing. */
export function olderThan(calls: readonly CallSummary[], id: number): number[] {
  return calls.slice(calls.findIndex((c) => c.id === id) + 1).map((c) => c.id);
}

/**
 * The call to select after a delete, in the list as it is now: the first of the calls that were older than the
 * deleted one (`older`, noted when the delete started) that the list still holds, else its last call, else none.
 */
export function selectionAfterDelete(calls: readonly CallSummary[], deletedId: number, older: readonly number[]): number | null {
  const rest = calls.filter((c) => c.id !== deletedId);
  if (rest.length === 0) return null;
  const present = new Set(rest.map((c) => c.id));
  return older.find((id) => present.has(id)) ?? rest[rest.length - 1].id;
}

/** Whether two list entries differ in any field, each compared through its JSON form (key order aside). */
export function entryChanged(before: CallSummary | undefined, after: CallSummary | undefined): boolean {
  if (before === undefined || after === undefined) return before !== after;
  const keys = new Set([...Object.keys(before), ...Object.keys(after)]) as Set<keyof CallSummary>;
  return [...keys].some((key) => JSON.stringify(before[key]) !== JSON.stringify(after[key]));
}
