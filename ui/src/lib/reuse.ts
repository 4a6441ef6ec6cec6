/** Whether two flat records hold the same values under the same keys, apart from the key `except`. */
export function sameRecord(a: object, b: object, except?: string): boolean {
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((k) => k === except || Object.is(left[k], right[k]));
}

/**
 * The new list with each entry that equals the old entry at the same place replaced by that old entry, so that a
 * view keyed on the places redraws only those that changed; the old list itself when every entry is kept, so that
 * a view of a long list does not even look at its entries again. With `shownApart`, an entry that differs from the
 * old one only in that key is kept as well, with the new value written into it: the view shows that key through a
 * signal of its own (a speaker's name on every line of that speaker), not through the entry.
 */
export function keepUnchanged<T extends object>(before: T[], after: readonly T[], shownApart?: keyof T & string): T[] {
  let kept = before.length === after.length;
  const next = after.map((entry, i) => {
    const previous = before[i];
    if (previous === undefined || !sameRecord(previous, entry, shownApart)) {
      kept = false;
      return entry;
    }
    if (shownApart !== undefined) previous[shownApart] = entry[shownApart];
    return previous;
  });
  return kept ? before : next;
}
