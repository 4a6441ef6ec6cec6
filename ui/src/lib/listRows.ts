/**
 * Reads a list that the host writes one element a line ("[{…}\n,{…}\n]"). A line that the previous read also
 * held keeps the object it gave then: only rows that changed are parsed, and a view that tells its rows apart by
 * object redraws only those. A list on one line (the empty one among them) is parsed whole.
 *
 * A new read mostly differs from the last in a few neighbouring rows (one call changed, one came or went), so the
 * new text is first matched against the last one from both ends, in runs of lines that double in length: the
 * engine compares a run as one piece of memory, and a list of thousands of calls is never cut into its lines nor
 * walked line by line in script. Only the lines between are split and looked up among the previous ones that
 * were not matched.
 */
export class ListRows<T> {
  // The last text, where each of its lines starts (and, last, where its closing "]" stands), and its rows. At
  // first the empty list, as a text without elements.
  #text = ']';
  #starts = [0];
  #rows: T[] = [];

  read(text: string): T[] {
    if (!text.includes('\n')) {
      this.#text = ']';
      this.#starts = [0];
      this.#rows = [];
      return JSON.parse(text) as T[];
    }
    const before = this.#text;
    const starts = this.#starts;
    const count = starts.length - 1;
    // The new text's place of an old place at the end: the texts differ in length only before the matched tail.
    const shift = text.length - before.length;
    const same = (from: number, to: number, by: number) =>
      text.slice(starts[from] + by, starts[to] + by) === before.slice(starts[from], starts[to]);
    const head = matched(count, (i, n) => same(i, i + n, 0));
    // A run that begins with a whole line and ends with "\n]" is one whole value a line, so a matched tail always
    // starts where a line of the new text starts.
    const tail = matched(count - head, (i, n) => same(count - i - n, count - i, shift));
    const from = starts[head];
    const to = starts[count - tail] + shift;

    const moved = new Map<string, T>();
    for (let i = head; i < count - tail; i++) moved.set(before.slice(starts[i], starts[i + 1] - 1), this.#rows[i]);
    const middle = from === to ? [] : text.slice(from, to - 1).split('\n');
    const rows = this.#rows.slice(0, head);
    const nextStarts = starts.slice(0, head);
    let at = from;
    for (const line of middle) {
      rows.push(moved.get(line) ?? (JSON.parse(line.slice(1)) as T));
      nextStarts.push(at);
      at += line.length + 1;
    }
    for (let i = count - tail; i < count; i++) {
      rows.push(this.#rows[i]);
      nextStarts.push(starts[i] + shift);
    }
    nextStarts.push(text.length - 1);
    this.#text = text;
    this.#starts = nextStarts;
    this.#rows = rows;
    return rows;
  }
}

/**
 * The most lines, up to `most`, that hold from the start by `same(i, n)` (the n lines from the i-th are the same):
 * runs of 1, 2, 4 … lines onwards while they hold; from the first run that does not, halves of it.
 */
function matched(most: number, same: (i: number, n: number) => boolean): number {
  let done = 0;
  let run = 1;
  let growing = true;
  while (done < most && run > 0) {
    const n = Math.min(run, most - done);
    if (same(done, n)) {
      done += n;
      run = growing ? run * 2 : run >> 1;
    } else {
      growing = false;
      run = n >> 1;
    }
  }
  return done;
}
