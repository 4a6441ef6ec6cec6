import { render, screen, waitFor, fireEvent, within } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CallDetail, CallSummary } from '../../src/lib/types';
import MainView from '../../src/views/screens/MainView.svelte';
import UpdateBanner from '../../src/views/panels/UpdateBanner.svelte';
import { BUSY_HINT } from '../../src/lib/constants';
import { deferred, installFakeHost, setPageHidden } from './fake-bridge';

const summary = (id: number, fields: Partial<CallSummary> = {}): CallSummary => ({
  id,
  app: `App ${id}`,
  started_at: `2026-12-0${id}T10:00:00+01:00`,
  duration_secs: 600,
  status: 'done',
  list_state: 'ready_to_upload',
  needs_action: true,
  interrupted: false,
  title: null,
  crm_transcript_id: null,
  uploaded_at: null,
  ...fields,
});

const detailOf = (call: CallSummary, fields: Partial<CallDetail> = {}): CallDetail => ({
  call: { ...call, error: null, transcribed_at: '2026-12-01T11:00:00+01:00' },
  segments: [{ speaker_key: 'me', label: 'Ich', start: 0, end: 2, text: 'Hallo' }],
  speaker_names: {},
  merges: [],
  uploading: false,
  audio_available: false,
  audio_deleted: false,
  language: 'de',
  ...fields,
});

/** A host holding `calls` (newest first) and answering the main view's reads. */
function hostWith(calls: CallSummary[], extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const state = { calls };
  const host = installFakeHost({
    list_calls: () => state.calls,
    get_call: ({ id }) => {
      const call = state.calls.find((c) => c.id === id);
      return call ? detailOf(call) : Promise.reject('Gespräch nicht gefunden');
    },
    get_settings: () => ({ retention_days: 7 }),
    get_recording_state: () => ({ state: 'idle' }),
    get_update: () => null,
    ...extra,
  });
  return { host, state };
}

/** The host's events are delivered in tasks of their own, in order: this settles after those sent before. */
const eventsDelivered = () => new Promise((r) => setTimeout(r, 0));

const heading = () => document.querySelector('section.pane h1')?.textContent;

describe('MainView', () => {
  it('selects the newest call first and reloads the detail only when its entry changed', async () => {
    const { host, state } = hostWith([summary(3), summary(2), summary(1)]);
    render(MainView);
    await waitFor(() => expect(heading()).toMatch(/^App 3/));
    expect(host.sent('get_call')).toEqual([{ id: 3 }]);

    host.emit('call-updated', { id: 2 });
    await waitFor(() => expect(host.sent('list_calls').length).toBe(2));
    expect(host.sent('get_call')).toHaveLength(1);

    state.calls = [summary(3, { title: 'Neu' }), summary(2), summary(1)];
    host.emit('call-ended', { id: 9 });
    await waitFor(() => expect(heading()).toBe('Neu'));
    expect(host.sent('get_call')).toHaveLength(2);
  });

  it('drops a list answer that a later load has overtaken', async () => {
    const slow = deferred<CallSummary[]>();
    let first = true;
    const { host } = hostWith([summary(2), summary(1)], {
      list_calls: () => (first ? ((first = false), slow.promise) : [summary(2)]),
    });
    render(MainView);
    host.emit('prompt-changed');
    await waitFor(() => expect(heading()).toMatch(/^App 2/));
    slow.resolve([summary(1)]);
    await new Promise((r) => setTimeout(r, 10));
    expect(screen.queryByText(/App 1/)).toBeNull();
  });

  it('reads the list once more for a burst of events, and a hidden window once when it is shown', async () => {
    const { host, state } = hostWith([summary(1)]);
    render(MainView);
    await waitFor(() => expect(heading()).toMatch(/^App 1/));
    const running = deferred<CallSummary[]>();
    let reads = 0;
    host.answers.list_calls = () => (reads++ === 0 ? running.promise : state.calls);
    host.emit('recording-state', { state: 'idle' });
    host.emit('call-ended', { id: 2 });
    host.emit('prompt-changed');
    await eventsDelivered();
    expect(host.sent('list_calls')).toHaveLength(2);
    state.calls = [summary(3), summary(2), summary(1)];
    running.resolve([summary(2), summary(1)]);
    await screen.findByText('App 3 · 10 min');
    expect(host.sent('list_calls')).toHaveLength(3);

    const detailReads = host.sent('get_call').length;
    try {
      setPageHidden(true);
      state.calls = [summary(4), summary(3), summary(2), summary(1, { title: 'Neu' })];
      host.emit('call-ended', { id: 4 });
      host.emit('call-updated', { id: 1 });
      await eventsDelivered();
      expect(host.sent('list_calls')).toHaveLength(3);
      expect(host.sent('get_call')).toHaveLength(detailReads);
      setPageHidden(false);
      await waitFor(() => expect(heading()).toBe('Neu'));
      expect(screen.getByText('App 4 · 10 min')).toBeTruthy();
      expect(host.sent('list_calls')).toHaveLength(4);
    } finally {
      setPageHidden(null);
    }
  });

  it('keeps the focus on its call when the calls move through the rows', async () => {
    const { host, state } = hostWith([summary(3), summary(2), summary(1)]);
    render(MainView);
    await waitFor(() => expect(heading()).toMatch(/^App 3/));
    const row = (text: string) => screen.getByText(text).closest<HTMLElement>('[role="option"]')!;
    row('App 2 · 10 min').focus();

    state.calls = [summary(4), summary(3), summary(2), summary(1)];
    host.emit('call-ended', { id: 4 });
    await screen.findByText('App 4 · 10 min');
    expect(document.activeElement).toBe(row('App 2 · 10 min'));

    // Its call gone, the focus stays in the list, on the row that took its place.
    state.calls = [summary(4), summary(3), summary(1)];
    host.emit('call-updated', { id: 2 });
    await waitFor(() => expect(screen.queryByText('App 2 · 10 min')).toBeNull());
    expect(document.activeElement).toBe(row('App 1 · 10 min'));
  });

  it('deleting the third of five calls selects the fourth after confirmation', async () => {
    const { host, state } = hostWith([5, 4, 3, 2, 1].map((id) => summary(id)), {
      discard_call: ({ id }) => {
        state.calls = state.calls.filter((c) => c.id !== id);
        return null;
      },
    });
    render(MainView);
    await waitFor(() => expect(heading()).toMatch(/^App 5/));
    await fireEvent.click(screen.getByText('App 3 · 10 min'));
    await waitFor(() => expect(heading()).toMatch(/^App 3/));
    await fireEvent.click(screen.getByRole('button', { name: 'Löschen' }));
    const dialog = screen.getByRole('dialog');
    await fireEvent(dialog, new Event('cancel', { cancelable: true }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(host.sent('discard_call')).toEqual([]);

    await fireEvent.click(screen.getByRole('button', { name: 'Löschen' }));
    await fireEvent.click(within(screen.getByRole('dialog')).getByText('Löschen'));
    await waitFor(() => expect(heading()).toMatch(/^App 2/));
    expect(host.sent('discard_call')).toEqual([{ id: 3 }]);
    expect(dialog.isConnected).toBe(false);
  });

  it('shows a failed action once when it repeats the stored error', async () => {
    const failed = summary(1, { status: 'failed', list_state: 'failed', needs_action: false });
    const { host } = hostWith([failed], {
      get_call: () => ({ ...detailOf(failed), call: { ...detailOf(failed).call, error: 'Kontingent erschöpft' } }),
      retry_call: () => Promise.reject('Kontingent erschöpft'),
    });
    render(MainView);
    await screen.findByText('Kontingent erschöpft');
    await fireEvent.click(screen.getByText('Erneut versuchen'));
    await waitFor(() => expect(host.sent('retry_call')).toEqual([{ id: 1, language: 'de' }]));
    await new Promise((r) => setTimeout(r, 10));
    expect(screen.getAllByText('Kontingent erschöpft')).toHaveLength(1);
  });

  it('shows login errors as the upload error of the call being uploaded', async () => {
    const upload = deferred<null>();
    const { host } = hostWith([summary(1)], { upload_transcript: () => upload.promise });
    render(MainView);
    await fireEvent.click(await screen.findByText('Transkript hochladen'));
    expect(screen.getByText('wird hochgeladen…')).toBeTruthy();
    host.emit('backend-login-error', { message: 'Anmeldung abgebrochen' });
    await screen.findByText('Anmeldung abgebrochen');
    upload.reject('Anmeldung abgebrochen');
    await screen.findByText('Transkript hochladen');
  });

  it('shows the recorder instead of starting a second recording', async () => {
    const { host } = hostWith([], { show_recorder: () => null, start_manual_recording: () => 7 });
    render(MainView);
    await fireEvent.click(await screen.findByText('● Aufnahme'));
    host.emit('recording-state', { state: 'recording', call_id: 7, app: 'Manuell', started_at: '2026-12-01T10:00:00Z' });
    await fireEvent.click(await screen.findByText('Aufnahme läuft'));
    expect(host.sent('start_manual_recording')).toHaveLength(1);
    expect(host.sent('show_recorder')).toHaveLength(1);
  });

  it.each([
    ['another call shown', true],
    ['the next call not loaded yet', false],
  ])('returns the lease of a player that went away while it was prepared: %s', async (_, nextLoaded) => {
    const lease = deferred<object>();
    const laterDetail = deferred<CallDetail>();
    const calls = [summary(8), summary(7)];
    let detail = (id: number): unknown => detailOf(calls.find((c) => c.id === id)!, { audio_available: true });
    const { host } = hostWith(calls, {
      get_call: ({ id }) => detail(id as number),
      prepare_playback: () => lease.promise,
      release_playback: () => null,
    });
    render(MainView);
    await waitFor(() => expect(heading()).toMatch(/^App 8/));
    await fireEvent.click(screen.getByText('App 7 · 10 min'));
    await fireEvent.click(await screen.findByLabelText('Abspielen'));
    await waitFor(() => expect(host.sent('prepare_playback')).toEqual([{ id: 7 }]));

    detail = () => laterDetail.promise;
    await fireEvent.click(screen.getByText('App 8 · 10 min'));
    if (nextLoaded) {
      laterDetail.resolve(detailOf(calls[0], { audio_available: true }));
      await waitFor(() => expect(heading()).toMatch(/^App 8/));
    }
    lease.resolve({ duration_secs: 600, lease: 1 });
    await waitFor(() => expect(host.sent('release_playback')).toEqual([{ id: 7, lease: 1 }]));
  });

  it('saving a title of blanks sends null', async () => {
    const { host } = hostWith([summary(1, { title: 'Alt' })], { rename_call: () => null });
    render(MainView);
    await fireEvent.click(await screen.findByTitle('Titel ändern'));
    const field = screen.getByLabelText('Titel des Gesprächs') as HTMLInputElement;
    expect(field.value).toBe('Alt');
    await fireEvent.input(field, { target: { value: '   ' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(host.sent('rename_call')).toEqual([{ id: 1, title: null }]));
  });

  it('shows a renamed speaker on every line of that speaker and leaves the other lines untouched', async () => {
    const line = (speaker_key: string, label: string, i: number) => ({ speaker_key, label, start: i, end: i + 1, text: `Satz ${i}` });
    const lines = (bea: string) => [line('me', 'Ich', 0), line('remote:1', bea, 1), line('me', 'Ich', 2), line('remote:1', bea, 3)];
    let bea = 'Sprecher 1';
    const { host } = hostWith([summary(1)], {
      get_call: () => detailOf(summary(1), { segments: lines(bea) }),
    });
    render(MainView);
    await waitFor(() => expect(document.querySelectorAll('.lines .who')).toHaveLength(4));
    const before = [...document.querySelectorAll('.lines .line')];
    const touched = new Set<Node>();
    const observer = new MutationObserver((records) => records.forEach((r) => touched.add(r.target)));
    before.forEach((l) => observer.observe(l, { subtree: true, childList: true, characterData: true, attributes: true }));

    bea = 'Bea';
    host.emit('call-updated', { id: 1 });
    await waitFor(() => expect([...document.querySelectorAll('.lines .who')].map((w) => w.textContent)).toEqual(['Ich', 'Bea', 'Ich', 'Bea']));
    expect(screen.getByTitle('Bea')).toBeTruthy();
    observer.disconnect();
    expect([...document.querySelectorAll('.lines .line')]).toEqual(before);
    expect([...touched].some((node) => before[0].contains(node) || before[2].contains(node))).toBe(false);
  });
});

describe('UpdateBanner', () => {
  afterEach(() => vi.useRealTimers());

  it('offers the update once the blocking work has ended', async () => {
    vi.useFakeTimers({ toFake: ['setInterval'] });
    let info = { version: '2.0.0', can_install: false };
    const host = installFakeHost({ get_update: () => info });
    render(UpdateBanner);
    await screen.findByText('Update verfügbar (v2.0.0) →');
    expect(screen.getByText(BUSY_HINT)).toBeTruthy();
    expect((screen.getByText(/Installieren/) as HTMLButtonElement).disabled).toBe(true);

    info = { version: '2.0.0', can_install: true };
    vi.advanceTimersByTime(5000);
    await waitFor(() => expect((screen.getByText(/Installieren/) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.queryByText(BUSY_HINT)).toBeNull();
    expect(host.sent('get_update')).toHaveLength(2);

    vi.useRealTimers();
    host.emit('recording-state', { state: 'idle' });
    host.emit('call-updated', { id: 1 });
    await waitFor(() => expect(host.sent('get_update')).toHaveLength(4));
  });

  it('runs its timer only while an announced update waits', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const host = installFakeHost({ get_update: () => null });
    render(UpdateBanner);
    await waitFor(() => expect(host.sent('get_update')).toHaveLength(1));
    expect(vi.getTimerCount()).toBe(0);
    host.emit('update-available', { version: '2.0.0', can_install: false });
    await screen.findByText(BUSY_HINT);
    expect(vi.getTimerCount()).toBe(1);
    host.emit('update-available', { version: '2.0.0', can_install: true });
    await waitFor(() => expect(screen.queryByText(BUSY_HINT)).toBeNull());
    expect(vi.getTimerCount()).toBe(0);
  });

  it('shows the download progress and a failed installation', async () => {
    const install = deferred<null>();
    const host = installFakeHost({ get_update: () => null, install_update: () => install.promise });
    render(UpdateBanner);
    await new Promise((r) => setTimeout(r, 0));
    host.emit('update-available', { version: '2.1.0', can_install: true });
    await fireEvent.click(await screen.findByText(/Installieren/));
    host.emit('update-progress', { downloaded: 50, total: 200 });
    await screen.findByText('Update wird heruntergeladen… 25 %');
    install.reject('Signatur ungültig');
    await screen.findByText('Signatur ungültig');
  });
});
