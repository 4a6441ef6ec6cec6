import { describe, expect, it } from 'vitest';
import '../../src/lib/bridge';
import { manyCalls } from '../browser/scenarios.mjs';
import './fake-bridge';

type Send = (cmd: string, args?: Record<string, unknown>) => Promise<string>;
type Host = { calls: Map<number, object> };

/** A fake host holding `calls`, and the way to send it commands. */
function hostWith(calls: object[]): { host: Host; send: Send } {
  const host = (globalThis.installFakeHost as unknown as (s: object) => Host)({ calls, deepscriptKey: 'ds-test-key' });
  const handler = window.webkit!.messageHandlers!.quillmoor!;
  return { host, send: (cmd, args = {}) => handler.postMessage({ cmd, args }) };
}

// The fake host keeps its call list's text between reads and writes again only the lines of the calls a command
// named; the benchmark's figures and the browser tests rest on that text being, after every edit, the one a fresh
// host writes.
describe('the fake host', () => {
  it.each([
    ['a longer title in the middle', [['rename_call', { id: 5, title: 'Ein viel längerer Titel als vorher' }]]],
    ['a title cleared', [['rename_call', { id: 10, title: null }]]],
    ['the first and the last call renamed', [['rename_call', { id: 12, title: 'A' }], ['rename_call', { id: 1, title: 'Z' }]]],
    [
      'calls renamed in turn, longer and shorter',
      [
        ['rename_call', { id: 9, title: 'ein langer Titel' }],
        ['rename_call', { id: 2, title: 'kurz' }],
        ['rename_call', { id: 9, title: null }],
        ['rename_call', { id: 1, title: 'der letzte' }],
        ['rename_call', { id: 2, title: 'wieder länger als vorher' }],
      ],
    ],
    ['a call read, then renamed twice', [['get_call', { id: 7 }], ['rename_call', { id: 7, title: 'x' }], ['rename_call', { id: 7, title: 'xyz' }]]],
    ['an upload and a transcription', [['upload_transcript', { id: 4 }], ['transcribe_call', { id: 3, language: 'en' }]]],
    ['a call discarded, then one renamed', [['discard_call', { id: 6 }], ['rename_call', { id: 8, title: 'nach dem Löschen' }]]],
    ['every call discarded', Array.from({ length: 12 }, (_, i) => ['discard_call', { id: i + 1 }])],
  ] as [string, [string, Record<string, unknown>][]][])('writes the list a fresh host writes, before and after %s', async (_, edits) => {
    const { host, send } = hostWith(manyCalls(12));
    const expectFreshList = async () => {
      const kept = await send('list_calls');
      expect(kept).toBe(await hostWith([...host.calls.values()]).send('list_calls'));
      expect(JSON.parse(kept)).toHaveLength(host.calls.size);
    };
    await expectFreshList();
    for (const [cmd, args] of edits) {
      await send(cmd, args);
      await expectFreshList();
    }
  });
});
