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

  it('forgets rows that a later read no longer holds', () => {
    const list = new ListRows<Row>();
    const first = list.read(lines([{ id: 1, title: null }]));
    list.read(lines([{ id: 2, title: null }]));
    expect(list.read(lines([{ id: 1, title: null }]))[0]).not.toBe(first[0]);
  });
});
