import { render, screen, waitFor, fireEvent } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import AudioPlayer from '../../src/views/panels/AudioPlayer.svelte';
import TranscriptView from '../../src/views/panels/TranscriptView.svelte';
import type { SegmentView } from '../../src/lib/types';
import { deferred, installFakeHost } from './fake-bridge';

const noop = () => {};

function playerHost(prepare: () => unknown = () => ({ duration_secs: 120, lease: 1 })) {
  const fetched: string[] = [];
  vi.stubGlobal('fetch', async (url: string) => {
    fetched.push(url);
    return new Response(new Uint8Array(8), { status: 200 });
  });
  const host = installFakeHost({ prepare_playback: prepare, release_playback: () => null });
  return { host, fetched };
}

afterEach(() => vi.unstubAllGlobals());

describe('AudioPlayer', () => {
  it('prepares once for two quick presses and releases the lease once the audio is in memory', async () => {
    const { host, fetched } = playerHost();
    render(AudioPlayer, { callId: 7, estimate: 100, onposition: noop, onplaying: noop });
    const play = screen.getByLabelText('Abspielen');
    await fireEvent.click(play);
    await fireEvent.click(play);
    await screen.findByLabelText('Pause');
    expect(host.sent('prepare_playback')).toEqual([{ id: 7 }]);
    expect(fetched).toEqual(['playback://localhost/7']);
    expect(host.sent('release_playback')).toEqual([{ id: 7, lease: 1 }]);
    expect(screen.getByText('00:00 / 02:00')).toBeTruthy();
  });

  it('plays a line past the end from the end', async () => {
    playerHost();
    const { component } = render(AudioPlayer, { callId: 7, estimate: 100, onposition: noop, onplaying: noop });
    await component.playFrom(125.5);
    await screen.findByText('02:00 / 02:00');
  });

  it('returns a lease that arrives after the player was destroyed', async () => {
    const answer = deferred<object>();
    const { host } = playerHost(() => answer.promise);
    const { unmount } = render(AudioPlayer, { callId: 7, estimate: 100, onposition: noop, onplaying: noop });
    await fireEvent.click(screen.getByLabelText('Abspielen'));
    unmount();
    answer.resolve({ duration_secs: 120, lease: 5 });
    await waitFor(() => expect(host.sent('release_playback')).toEqual([{ id: 7, lease: 5 }]));
  });

  it('shows the host text of a failed preparation and tries again on the next press', async () => {
    let fail = true;
    const { host } = playerHost(() => (fail ? Promise.reject('Audio nicht mehr vorhanden') : { duration_secs: 3, lease: 2 }));
    render(AudioPlayer, { callId: 7, estimate: 100, onposition: noop, onplaying: noop });
    await fireEvent.click(screen.getByLabelText('Abspielen'));
    await screen.findByText('Audio nicht mehr vorhanden');
    fail = false;
    await fireEvent.click(screen.getByLabelText('Abspielen'));
    await screen.findByLabelText('Pause');
    expect(host.sent('prepare_playback')).toHaveLength(2);
  });

  it('shows its own text when the audio cannot be fetched', async () => {
    playerHost();
    vi.stubGlobal('fetch', async () => new Response(null, { status: 404 }));
    render(AudioPlayer, { callId: 7, estimate: 100, onposition: noop, onplaying: noop });
    await fireEvent.click(screen.getByLabelText('Abspielen'));
    await screen.findByText('Audio konnte nicht geladen werden.');
  });
});

const seg = (speaker_key: string, label: string, start: number): SegmentView => ({
  speaker_key,
  label,
  start,
  end: start + 2,
  text: `Zeile von ${label}`,
});

function transcript(segments: SegmentView[], extra: Record<string, unknown> = {}) {
  const calls: unknown[][] = [];
  const op = (name: string) => async (...args: unknown[]) => void calls.push([name, ...args]);
  render(TranscriptView, {
    segments,
    merges: [],
    onrename: op('rename'),
    onmerge: op('merge'),
    onunmerge: op('unmerge'),
    ...extra,
  });
  return calls;
}

describe('TranscriptView', () => {
  it.each([
    ['me and one remote speaker: none', [seg('me', 'Ich', 0), seg('remote:1', 'Bea', 2)], 0],
    ['two remote speakers: one each', [seg('me', 'Ich', 0), seg('remote:1', 'Bea', 2), seg('remote:2', 'Cem', 4)], 2],
  ])('merge buttons with %s', (_, segments, count) => {
    transcript(segments);
    expect(screen.queryAllByTitle('Zusammenführen mit …')).toHaveLength(count);
  });

  it('renames to an empty name and merges through the menu', async () => {
    const calls = transcript([seg('me', 'Ich', 0), seg('remote:1', 'Bea', 2), seg('remote:2', 'Cem', 4)]);
    await fireEvent.click(screen.getAllByTitle('Umbenennen')[1]);
    const name = screen.getByLabelText('Name für Bea') as HTMLInputElement;
    await fireEvent.input(name, { target: { value: '  ' } });
    await fireEvent.keyDown(name, { key: 'Enter' });
    await fireEvent.click(screen.getByLabelText('Cem zusammenführen mit …'));
    expect(screen.getByRole('menu').textContent).not.toContain('Ich');
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Bea' }));
    expect(calls).toEqual([
      ['rename', 'remote:1', ''],
      ['merge', 'remote:2', 'remote:1'],
    ]);
  });

  it('keeps the name field open with the host text after a failed rename', async () => {
    render(TranscriptView, {
      segments: [seg('me', 'Ich', 0)],
      merges: [],
      onrename: () => Promise.reject('Name zu lang'),
      onmerge: async () => {},
      onunmerge: async () => {},
    });
    await fireEvent.click(screen.getByTitle('Umbenennen'));
    await fireEvent.keyDown(screen.getByLabelText('Name für Ich'), { key: 'Enter' });
    await screen.findByText('Name zu lang');
    expect(screen.getByLabelText('Name für Ich')).toBeTruthy();
  });

  it('seeks on a click but not when the user has selected text', async () => {
    const seeks: number[] = [];
    transcript([seg('me', 'Ich', 0), seg('remote:1', 'Bea', 12.5)], { onseek: (t: number) => seeks.push(t) });
    const text = screen.getByText('Zeile von Bea');
    await fireEvent.click(text);
    const range = document.createRange();
    range.selectNodeContents(text);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    await fireEvent.click(text);
    await fireEvent.click(screen.getAllByTitle('Ab hier abspielen')[0]);
    window.getSelection()!.removeAllRanges();
    expect(seeks).toEqual([12.5, 0]);
  });

  it('shows a transcript without lines as such', () => {
    transcript([]);
    expect(screen.getByText('Keine Sprache erkannt.')).toBeTruthy();
  });
});
