import { render, screen, waitFor, fireEvent } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import PromptView from '../../src/views/screens/PromptView.svelte';
import RecorderView from '../../src/views/screens/RecorderView.svelte';
import { installFakeHost, setPageHidden } from './fake-bridge';

/** The share of the meter's width that bar n shows, in percent. */
const width = (n: number) => {
  const scale = /^scaleX\((.*)\)$/.exec(document.querySelectorAll<HTMLElement>('.meter > div')[n].style.transform);
  return `${Number(scale?.[1]) * 100}%`;
};

describe('RecorderView', () => {
  const recording = { state: 'recording', call_id: 4, app: 'Teams', started_at: new Date().toISOString() };

  it('moves the meters with each "levels" event and marks a failed track', async () => {
    const host = installFakeHost({ get_recording_state: () => recording });
    render(RecorderView);
    await waitFor(() => expect(document.querySelector('.status .what')?.textContent).toMatch(/^Teams · 00:0/));
    host.emit('levels', { mic: 0.5, out: 0.001, failed_tracks: ['out'] });
    await waitFor(() => expect(width(0)).toMatch(/^89\.9/));
    expect(width(1)).toBe('0%');
    expect(screen.getByText('⚠ Lautsprecherspur ausgefallen')).toBeTruthy();
    expect(screen.queryByText('⚠ Mikrofonspur ausgefallen')).toBeNull();
  });

  it('touches a bar only when its level changes', async () => {
    const host = installFakeHost({ get_recording_state: () => recording });
    render(RecorderView);
    await waitFor(() => expect(document.querySelector('.status .what')?.textContent).toMatch(/^Teams/));
    host.emit('levels', { mic: 0.5, out: 0.2, failed_tracks: [] });
    await waitFor(() => expect(width(0)).toMatch(/^89\.9/));
    const changed: string[] = [];
    const observer = new MutationObserver((records) => changed.push(...records.map((r) => (r.target as Element).parentElement!.getAttribute('aria-label')!)));
    document.querySelectorAll('.meter > div').forEach((bar) => observer.observe(bar, { attributes: true }));
    host.emit('levels', { mic: 0.5, out: 0.3, failed_tracks: [] });
    await waitFor(() => expect(changed).toEqual(['Lautsprecher (Gegenseite)']));
    observer.disconnect();
  });

  it('leaves the meters alone while the window is hidden', async () => {
    const host = installFakeHost({ get_recording_state: () => recording });
    render(RecorderView);
    await waitFor(() => expect(document.querySelector('.status .what')?.textContent).toMatch(/^Teams/));
    try {
      setPageHidden(true);
      host.emit('levels', { mic: 0.5, out: 0.5, failed_tracks: [] });
      await new Promise((r) => setTimeout(r, 10));
      expect(width(0)).toBe('0%');
      setPageHidden(false);
      host.emit('levels', { mic: 0.5, out: 0.5, failed_tracks: [] });
      await waitFor(() => expect(width(0)).toMatch(/^89\.9/));
    } finally {
      setPageHidden(null);
    }
  });

  it('swaps in a changed elapsed time as one of two texts, never changing the shown text in place', async () => {
    const host = installFakeHost({ get_recording_state: () => recording });
    render(RecorderView);
    const time = () => document.querySelector('.status .time')!;
    await waitFor(() => expect(time().textContent).toMatch(/^00:0\d$/));
    const changes: MutationRecord[] = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(time(), { subtree: true, childList: true, characterData: true });
    for (const [minutes, shown] of [
      [60, /^60:0\d$/],
      [61, /^61:0\d$/],
      [62, /^62:0\d$/],
    ] as const) {
      const started_at = new Date(Date.now() - minutes * 60_000 - 5_500).toISOString();
      host.emit('recording-state', { ...recording, started_at });
      await waitFor(() => expect(time().textContent).toMatch(shown));
    }
    observer.disconnect();
    expect(changes.filter((change) => change.type === 'characterData')).toEqual([]);
    const added = new Set(changes.flatMap((change) => [...change.addedNodes]));
    expect(added.size).toBe(2);
  });

  it("shows a new second of the elapsed time with the next levels, before the clock's own tick", async () => {
    // Only the clock is held still: the levels alone can move the shown time on.
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    try {
      const started = Date.now() - 59_500;
      const host = installFakeHost({ get_recording_state: () => ({ ...recording, started_at: new Date(started).toISOString() }) });
      render(RecorderView);
      const time = () => document.querySelector('.status .time')!.textContent;
      await waitFor(() => expect(time()).toBe('00:59'));
      vi.setSystemTime(started + 60_000);
      host.emit('levels', { mic: 0.5, out: 0.5, failed_tracks: [] });
      await new Promise((delivered) => setTimeout(delivered, 0)); // after the event, which the host sends so
      await tick();
      expect(time()).toBe('01:00');
    } finally {
      vi.useRealTimers();
    }
  });

  it('starts a new recording with silent meters, no failed track and no old error', async () => {
    const host = installFakeHost({ get_recording_state: () => ({ state: 'idle' }), stop_recording: () => Promise.reject('Keine Aufnahme') });
    render(RecorderView);
    host.emit('levels', { mic: 1, out: 1, failed_tracks: ['mic'] });
    await fireEvent.click(screen.getByText('■ Stopp'));
    await screen.findByText('Keine Aufnahme');
    host.emit('recording-state', recording);
    await waitFor(() => expect(screen.queryByText('Keine Aufnahme')).toBeNull());
    expect(width(0)).toBe('0%');
    expect(screen.queryByText('⚠ Mikrofonspur ausgefallen')).toBeNull();
    expect((screen.getByText('■ Stopp') as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('PromptView', () => {
  const prompt = (id: number, more: number, language = 'de') => ({
    id,
    app: 'Zoom',
    started_at: '2026-11-30T15:00:00+01:00',
    ended_at: '2026-11-30T15:12:00+01:00',
    duration_secs: 720,
    language,
    more_waiting: more,
  });

  it('shows the next waiting call after a transcription', async () => {
    const queue = [prompt(1, 1, 'en'), prompt(2, 0)];
    const host = installFakeHost({
      get_pending_prompt: () => queue[0] ?? null,
      transcribe_call: () => (queue.shift(), null),
    });
    render(PromptView);
    await screen.findByText('Weitere Gespräche warten: 1');
    expect((screen.getByLabelText('Sprache des Gesprächs') as HTMLSelectElement).value).toBe('en');
    await fireEvent.click(screen.getByText('Transkribieren'));
    await waitFor(() => expect(screen.queryByText(/Weitere Gespräche/)).toBeNull());
    expect(host.sent('transcribe_call')).toEqual([{ id: 1, language: 'en' }]);
    expect((screen.getByLabelText('Sprache des Gesprächs') as HTMLSelectElement).value).toBe('de');
  });

  it('leaves no focus on the controls it hides when the last waiting call is decided', async () => {
    const queue = [prompt(1, 0)];
    installFakeHost({ get_pending_prompt: () => queue[0] ?? null, discard_call: () => (queue.shift(), null) });
    render(PromptView);
    const discard = await screen.findByText('Verwerfen');
    discard.focus();
    await fireEvent.click(discard);
    await waitFor(() => expect(screen.getByText('Kein Gespräch wartet auf eine Entscheidung.').hidden).toBe(false));
    expect(document.activeElement).toBe(document.body);
  });

  it('keeps the chosen language across reloads of the same call', async () => {
    const host = installFakeHost({ get_pending_prompt: () => prompt(1, 0) });
    render(PromptView);
    const select = (await screen.findByLabelText('Sprache des Gesprächs')) as HTMLSelectElement;
    await fireEvent.change(select, { target: { value: 'fr' } });
    host.emit('prompt-changed');
    await waitFor(() => expect(host.sent('get_pending_prompt').length).toBe(2));
    expect(select.value).toBe('fr');
  });

  it('reloads on "call-ended" and on focus, and shows a failed load without losing the call', async () => {
    let answer: unknown = null;
    const host = installFakeHost({ get_pending_prompt: () => answer });
    render(PromptView);
    await screen.findByText('Kein Gespräch wartet auf eine Entscheidung.');
    answer = prompt(3, 0);
    host.emit('call-ended', { id: 3 });
    const what = () => document.querySelector('.what')?.textContent;
    await waitFor(() => expect(what()).toBe('Zoom · 12 min'));
    host.answers.get_pending_prompt = () => Promise.reject('Speicher nicht lesbar');
    window.dispatchEvent(new Event('focus'));
    await screen.findByText('Speicher nicht lesbar');
    expect(what()).toBe('Zoom · 12 min');
  });
});
