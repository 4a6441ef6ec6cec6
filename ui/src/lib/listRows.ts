/**
 * Reads a list that the host writes one element a line ("[{…}\n,{…}\n]"). A line that the previous read also
 * held keeps the object it gave then: only rows that changed are parsed, and a view that tells its rows apart by
 * object redraws only those. A list on one line (the empty one among them) is parsed whole.
 *
 * A new read mostly differs from the last in a few neighbouring rows (one call changed, one came or went), so the
 * new text is first matched against the last one from both ends, in runs of lines that double in length: the
 * engine compares a run as one piece of memory, and a list of thousands of calls is never cut into its lines nor
 * walked line by line in script. Only the lines between are split and looked up among the previous ones that
 * were not matched. Where a line starts is kept as its distance from the text's end, which the matched tail
 * keeps: new calls and the calls that change come at the top of the list, and the long tail below them is taken
 * over as it is, without a step of script for each of its lines.
 */
export class ListRows<T> {
  // The last text, where each of its lines starts counted from the text's end (and, last, its closing "]": 1),
  // and its rows. At first the empty list, as a text without elements.
  #text = ']';
  #fromEnd = [1];
  #rows: T[] = [];

  read(text: string): T[] {
    if (!text.includes('\n')) {
      this.#text = ']';
      this.#fromEnd = [1];
      this.#rows = [];
      return JSON.parse(text) as T[];
    }
    const before = this.#text;
    const fromEnd = this.#fromEnd;
    const count = fromEnd.length - 1;
    const start = (i: number) => before.length - fromEnd[i];
    // The new text's place of an old place at the end: the texts differ in length only before the matched tail.
    const shift = text.length - before.length;
    const same = (from: number, to: number, by: number) =>
      text.slice(start(from) + by, start(to) + by) === before.slice(start(from), start(to));
    const head = matched(count, (i, n) => same(i, i + n, 0));
    // A run that begins with a whole line and ends with "\n]" is one whole value a line, so a matched tail always
    // starts where a line of the new text starts.
    const tail = matched(count - head, (i, n) => same(count - i - n, count - i, shift));
    const from = start(head);
    const to = start(count - tail) + shift;

    const moved = new Map<string, T>();
    for (let i = head; i < count - tail; i++) moved.set(before.slice(start(i), start(i + 1) - 1), this.#rows[i]);
    const middle = from === to ? [] : text.slice(from, to - 1).split('\n');
    const rows = this.#rows.slice(0, head);
    const nextFromEnd = fromEnd.slice(0, head).map((distance) => distance + shift);
    let at = from;
    for (const line of middle) {
      rows.push(moved.get(line) ?? (JSON.parse(line.slice(1)) as T));
      nextFromEnd.push(text.length - at);
      at += line.length + 1;
    }
    this.#text = text;
    this.#fromEnd = nextFromEnd.concat(fromEnd.slice(count - tail));
    this.#rows = rows.concat(this.#rows.slice(count - tail, count));
    return this.#rows;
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
