/**
 * Reads a list that the host writes one element a line ("[{…}\n,{…}\n]"). A line that the previous read also
 * held keeps the object it gave then: only rows that changed are parsed, and a view keyed on the rows redraws
 * only those. A list on one line (the empty one among them) is parsed whole.
 */
export class ListRows<T> {
  #byLine = new Map<string, T>();

  read(text: string): T[] {
    if (!text.includes('\n')) {
      this.#byLine = new Map();
      return JSON.parse(text) as T[];
    }
    const lines = text.split('\n');
    const byLine = new Map<string, T>();
    const rows: T[] = [];
    // Every line but the last ("]") is one element after its "[" or ",".
    for (let i = 0; i < lines.length - 1; i++) {
      const line = lines[i];
      const row = this.#byLine.get(line) ?? (JSON.parse(line.slice(1)) as T);
      byLine.set(line, row);
      rows.push(row);
    }
    this.#byLine = byLine;
    return rows;
  }
}
