import { describe, expect, it } from 'vitest';
import { ListRows } from '../../src/lib/listRows';

type Row = { id: number; title: string | null };
const lines = (rows: Row[]) => `[${rows.map((r) => JSON.stringify(r)).join('\n,')}\n]`;

describe('ListRows', () => {
  it.each([
    ['the empty list', '[]', []],
    ['a list on one line', '[{"id":1,"title":null},{"id":2,"title":"b"}]', [{ id: 1, title: null }, { id: 2, title: 'b' }]],
    ['one row a line', '[{"id":1,"title":null}\n,{"id":2,"title":"b"}\n]', [{ id: 1, title: null }, { id: 2, title: 'b' }]],
    ['texts holding commas, brackets and escaped line breaks', '[{"id":1,"title":",{\\n]"}\n]', [{ id: 1, title: ',{\n]' }]],
  ])('reads %s', (_, text, rows) => {
    expect(new ListRows<Row>().read(text)).toEqual(rows);
  });

  it('keeps the objects of unchanged rows and parses the changed and new ones', () => {
    const list = new ListRows<Row>();
    const first = list.read(lines([{ id: 2, title: 'a' }, { id: 1, title: null }]));
    const second = list.read(lines([{ id: 3, title: null }, { id: 2, title: 'b' }, { id: 1, title: null }]));
    expect(second).toEqual([{ id: 3, title: null }, { id: 2, title: 'b' }, { id: 1, title: null }]);
    expect(second[2]).toBe(first[1]);
    expect(second[1]).not.toBe(first[0]);
  });

  it.each([
    ['one row changed in the middle', [1, 2, 3, 4, 5], [1, 2, 33, 4, 5], [0, 1, 3, 4]],
    ['a row removed from the middle', [1, 2, 3, 4, 5], [1, 2, 4, 5], [0, 1, 3, 4]],
    ['a row added at the end', [1, 2, 3], [1, 2, 3, 4], [0, 1, 2]],
    ['a row added at the top', [1, 2, 3], [4, 1, 2, 3], [1, 2]],
    ['the first row removed (the new first line opens the list)', [1, 2, 3], [2, 3], [2]],
    ['all rows changed', [1, 2, 3], [11, 12, 13], []],
    ['two rows swapped', [1, 2, 3, 4], [1, 3, 2, 4], [0, 2, 1, 3]],
    ['the same row on both ends', [1, 2, 1], [1, 1], [0, 2]],
  ])('keeps the objects of unchanged rows with %s', (_, ids, nextIds, keptFrom) => {
    const list = new ListRows<Row>();
    const row = (id: number) => ({ id: id % 10, title: id > 10 ? 'neu' : null });
    const first = list.read(lines(ids.map(row)));
    const second = list.read(lines(nextIds.map(row)));
    expect(second).toEqual(nextIds.map(row));
    const kept = second.map((r) => first.indexOf(r)).filter((i) => i >= 0);
    expect(kept).toEqual(keptFrom);
  });

  it('keeps every row but the changed one in a long list, wherever it stands', () => {
    const row = (id: number, title: string | null = null) => ({ id, title });
    const ids = Array.from({ length: 1000 }, (_, i) => 1000 - i);
    for (const changed of [0, 1, 2, 499, 511, 512, 997, 999]) {
      const list = new ListRows<Row>();
      const first = list.read(lines(ids.map((id) => row(id))));
      const second = list.read(lines(ids.map((id, i) => row(id, i === changed ? 'neu' : null))));
      expect(second).toEqual(ids.map((id, i) => row(id, i === changed ? 'neu' : null)));
      expect(second.filter((r, i) => r !== first[i]).map((r) => r.id)).toEqual([ids[changed]]);
      // and the read after it is matched against the new text
      const third = list.read(lines(ids.map((id) => row(id))));
      expect(third.filter((r, i) => r !== second[i]).map((r) => r.id)).toEqual([ids[changed]]);
    }
  });

  it('forgets rows that a later read no longer holds', () => {
    const list = new ListRows<Row>();
    const first = list.read(lines([{ id: 1, title: null }]));
    list.read(lines([{ id: 2, title: null }]));
    expect(list.read(lines([{ id: 1, title: null }]))[0]).not.toBe(first[0]);
  });
});
