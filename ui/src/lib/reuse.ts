/** Whether two flat records hold the same values under the same keys. */
export function sameRecord(a: object, b: object): boolean {
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((k) => Object.is(left[k], right[k]));
}

/**
 * The new list with each entry that equals the old entry of the same key replaced by that old entry, so that a
 * view keyed on the entries redraws only those that changed.
 */
export function keepUnchanged<T extends object>(
  before: readonly T[],
  after: readonly T[],
  keyOf: (entry: T, index: number) => unknown,
): T[] {
  const old = new Map(before.map((entry, i) => [keyOf(entry, i), entry]));
  return after.map((entry, i) => {
    const previous = old.get(keyOf(entry, i));
    return previous !== undefined && sameRecord(previous, entry) ? previous : entry;
  });
}
