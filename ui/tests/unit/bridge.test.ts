import { describe, expect, it } from 'vitest';
import { invoke, listen, playbackUrl } from '../../src/lib/bridge';
import { renameSpeaker } from '../../src/lib/commands';
import { installFakeHost } from './fake-bridge';

describe('bridge', () => {
  it('posts the command with its named arguments and resolves with the answer', async () => {
    const host = installFakeHost({ rename_speaker: () => null, list_calls: () => [{ id: 1 }] });
    await expect(renameSpeaker(7, 'remote:1', 'Bea')).resolves.toBeNull();
    await expect(invoke('list_calls')).resolves.toEqual([{ id: 1 }]);
    expect(host.log).toEqual([
      { cmd: 'rename_speaker', args: { id: 7, speakerKey: 'remote:1', name: 'Bea' } },
      { cmd: 'list_calls', args: {} },
    ]);
  });

  it('keeps the key order of the JSON text the host answers', async () => {
    installFakeHost({ get_settings: () => ({ b: 1, a: { d: 2, c: 3 } }) });
    expect(JSON.stringify(await invoke('get_settings'))).toBe('{"b":1,"a":{"d":2,"c":3}}');
  });

  it.each([
    ['an Error from the engine', new Error('Gespräch nicht gefunden')],
    ['a bare text', 'Gespräch nicht gefunden'],
  ])('unwraps a rejection carrying %s to the plain text', async (_, reason) => {
    window.webkit = { messageHandlers: { quillmoor: { postMessage: () => Promise.reject(reason) } } };
    await expect(invoke('get_call', { id: 1 })).rejects.toBe('Gespräch nicht gefunden');
  });

  it('rejects with a text when the page runs outside the host', async () => {
    window.webkit = undefined;
    await expect(invoke('list_calls')).rejects.toBeTypeOf('string');
  });

  it('delivers events to listeners until they unsubscribe', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen('call-updated', (p) => seen.push(p));
    const other = await listen('levels', () => seen.push('wrong'));
    window.__quillmoor_event!('call-updated', { id: 4 });
    unlisten();
    window.__quillmoor_event!('call-updated', { id: 5 });
    other();
    expect(seen).toEqual([{ id: 4 }]);
  });

  it('keeps delivering when one listener throws', async () => {
    const seen: unknown[] = [];
    const a = await listen('prompt-changed', () => {
      throw new Error('boom');
    });
    const b = await listen('prompt-changed', (p) => seen.push(p));
    const quiet = console.error;
    console.error = () => {};
    window.__quillmoor_event!('prompt-changed', null);
    console.error = quiet;
    a();
    b();
    expect(seen).toEqual([null]);
  });

  it('addresses call audio by the playback scheme with the id as path', () => {
    expect(playbackUrl(42)).toBe('playback://localhost/42');
  });
});
