/**
 * Reads a list that the host writes one element a line ("[{…}\n,{…}\n]"). A line that the previous read also
 * held keeps the object it gave then: only rows that changed are parsed, and a view that tells its rows apart by
 * object redraws only those. A list on one line (the empty one among them) is parsed whole.
 *
 * A new read mostly differs from the last in a few neighbouring rows (one call changed, one came or went), so
 * the lines are first matched in place from both ends, one string comparison each; only the lines between are
 * looked up among the previous ones that were not matched.
 */
export class ListRows<T> {
  #lines: string[] = [];
  #rows: T[] = [];

  read(text: string): T[] {
    if (!text.includes('\n')) {
      this.#lines = [];
      this.#rows = [];
      return JSON.parse(text) as T[];
    }
    // Every line but the last ("]") is one element after its "[" or ",".
    const lines = text.split('\n');
    lines.pop();
    const before = this.#lines;
    const old = this.#rows;
    const most = Math.min(lines.length, before.length);
    let head = 0;
    while (head < most && lines[head] === before[head]) head++;
    let tail = 0;
    while (tail < most - head && lines[lines.length - 1 - tail] === before[before.length - 1 - tail]) tail++;
    const moved = new Map<string, T>();
    for (let i = head; i < before.length - tail; i++) moved.set(before[i], old[i]);
    const rows = new Array<T>(lines.length);
    const shift = before.length - lines.length;
    for (let i = 0; i < lines.length; i++) {
      if (i < head) rows[i] = old[i];
      else if (i >= lines.length - tail) rows[i] = old[i + shift];
      else rows[i] = moved.get(lines[i]) ?? (JSON.parse(lines[i].slice(1)) as T);
    }
    this.#lines = lines;
    this.#rows = rows;
    return rows;
  }
}
