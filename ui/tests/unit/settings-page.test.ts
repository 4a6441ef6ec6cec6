import { render, screen, waitFor, fireEvent } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import SettingsPage from '../../src/views/screens/SettingsPage.svelte';
import { deferred, installFakeHost } from './fake-bridge';

const SETTINGS = {
  allowlist: ['teams.exe'],
  mic_device: null,
  output_device: null,
  language: 'de',
  deepscript_model: 'premium',
  vocabulary: ['Quillmoor'],
  retention_days: 7,
  autostart: false,
  start_after_secs: 5,
  end_after_secs: 20,
  backend_username: null,
  backend_key_expires_at: null,
  backend_key_base_url: null,
};

function host(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const state = { settings: structuredClone(SETTINGS), key: 'secret' };
  const fake = installFakeHost({
    get_settings: () => state.settings,
    save_settings: ({ settings }) => ((state.settings = settings as typeof SETTINGS), null),
    has_api_key: () => state.key !== '',
    set_api_key: ({ key }) => ((state.key = String(key).trim()), null),
    list_devices: () => ({ inputs: [], outputs: [] }),
    test_devices: () => ({ mic: 0.5, out: 0.1 }),
    backend_server: () => ({ base_url: 'https://crm.example.invalid', keys_url: 'https://crm.example.invalid/admin/api-keys' }),
    backend_status: () => ({ logged_in: false, username: null, expires_at: null, reachable: true }),
    get_app_version: () => '1.4.0',
    can_self_update: () => true,
    get_update: () => null,
    ...extra,
  });
  return { fake, state };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('SettingsPage', () => {
  it('marks an emptied number field invalid and sends nothing, neither on save nor for a test', async () => {
    const { fake } = host();
    render(SettingsPage);
    await screen.findByText('API-Schlüssel');
    const start = field('Start nach');
    await fireEvent.input(start, { target: { value: '' } });
    expect(screen.getAllByText('Start nach: 1–30 Sekunden')).toHaveLength(1);
    expect(start.getAttribute('aria-invalid')).toBe('true');
    await fireEvent.click(screen.getByText('Test'));
    await fireEvent.click(screen.getAllByText('Speichern').at(-1)!);
    expect(screen.getAllByText('Start nach: 1–30 Sekunden')).toHaveLength(2);
    expect(fake.sent('save_settings')).toEqual([]);
    expect(fake.sent('test_devices')).toEqual([]);
  });

  it.each([
    ['201 distinct terms', Array.from({ length: 201 }, (_, i) => `Begriff ${i}`).join('\n'), 'Vokabular: höchstens 200 Begriffe'],
    ['a term of 61 characters, quoted trimmed', `Moin\n  ${'ä'.repeat(61)}  \n${'x'.repeat(62)}`, `Vokabular: „${'ä'.repeat(61)}“ ist länger als 60 Zeichen`],
  ])('refuses %s as the host would, under the field and on save, and sends nothing', async (_, text, refusal) => {
    const { fake } = host();
    render(SettingsPage);
    const vocabulary = (await screen.findByLabelText('Vokabular (ein Begriff pro Zeile)')) as HTMLTextAreaElement;
    await fireEvent.input(vocabulary, { target: { value: text } });
    expect(screen.getAllByText(refusal)).toHaveLength(1);
    expect(vocabulary.getAttribute('aria-invalid')).toBe('true');
    await fireEvent.click(screen.getAllByText('Speichern').at(-1)!);
    expect(screen.getAllByText(refusal)).toHaveLength(2);
    expect(fake.sent('save_settings')).toEqual([]);
  });

  it.each([
    ['201 lines of which two differ in letter case', [...Array.from({ length: 200 }, (_, i) => `Begriff ${i}`), 'BEGRIFF 7'].join('\n')],
    ['a term of 60 characters with umlauts and blanks around it', `\u2003 Größenänderungsüberprüfung${'x'.repeat(34)} \t`],
  ])('sends a vocabulary the host takes: %s', async (_, text) => {
    const { fake } = host();
    render(SettingsPage);
    const vocabulary = (await screen.findByLabelText('Vokabular (ein Begriff pro Zeile)')) as HTMLTextAreaElement;
    await fireEvent.input(vocabulary, { target: { value: text } });
    expect(vocabulary.getAttribute('aria-invalid')).toBe('false');
    await fireEvent.click(screen.getAllByText('Speichern').at(-1)!);
    await screen.findByText('Einstellungen gespeichert ✓');
    expect(fake.sent('save_settings')).toHaveLength(1);
  });

  it('saves valid changes before a device test and shows no saved message', async () => {
    const { fake, state } = host();
    render(SettingsPage);
    await screen.findByText('API-Schlüssel');
    await fireEvent.input(field('Ende nach'), { target: { value: '40' } });
    await fireEvent.click(screen.getByText('Test'));
    await waitFor(() => expect(document.querySelectorAll('.levels .meter')).toHaveLength(2));
    expect(state.settings.end_after_secs).toBe(40);
    expect(fake.log.map((m) => m.cmd).filter((c) => c === 'save_settings' || c === 'test_devices')).toEqual([
      'save_settings',
      'test_devices',
    ]);
    expect(document.querySelector('footer .saved')).toBeNull();
  });

  it('shows an allow-list that holds an entry twice and removes the one clicked', async () => {
    const { state } = host();
    state.settings.allowlist = ['teams.exe', 'zoom.exe', 'teams.exe'];
    render(SettingsPage);
    await screen.findByText('Gesprächserkennung');
    const chips = () => [...document.querySelectorAll('.chips .chip')].map((c) => c.textContent!.replace('✕', '').trim());
    expect(chips()).toEqual(['teams.exe', 'zoom.exe', 'teams.exe']);
    await fireEvent.click(screen.getAllByLabelText('teams.exe entfernen')[1]);
    expect(chips()).toEqual(['teams.exe', 'zoom.exe']);
  });

  it('removes the key and shows the missing pill', async () => {
    const { fake } = host();
    render(SettingsPage);
    await screen.findByText('gespeichert ✓');
    await fireEvent.click(screen.getByText('Entfernen'));
    await screen.findByText('Schlüssel entfernt');
    expect(screen.getByText('fehlt')).toBeTruthy();
    expect(fake.sent('set_api_key')).toEqual([{ service: 'deepscript', key: '' }]);
  });

  it('reloads the backend status on "backend-changed" and shows login errors', async () => {
    let status = { logged_in: false, username: null as string | null, expires_at: null as string | null, reachable: true };
    const { fake } = host({ backend_status: () => status });
    render(SettingsPage);
    await screen.findByText('Nicht angemeldet');
    status = { logged_in: true, username: 'anna', expires_at: '2027-03-01T12:00:00+01:00', reachable: false };
    fake.emit('backend-changed');
    await screen.findByText('Angemeldet als anna, gültig bis 01.03.2027');
    expect(screen.getByText('(Backend nicht erreichbar)')).toBeTruthy();
    expect(screen.getByText('Neu anmelden')).toBeTruthy();
    fake.emit('backend-login-error', { message: 'Anmeldefenster geschlossen' });
    await screen.findByText('Anmeldefenster geschlossen');
  });

  it('keeps only the newest backend status when loads overlap', async () => {
    const first = deferred<object>();
    let calls = 0;
    const { fake } = host({
      backend_status: () => (++calls === 1 ? first.promise : { logged_in: false, username: null, expires_at: null, reachable: true }),
    });
    render(SettingsPage);
    fake.emit('backend-changed');
    await screen.findByText('Nicht angemeldet');
    first.resolve({ logged_in: true, username: 'alt', expires_at: null, reachable: true });
    await new Promise((r) => setTimeout(r, 10));
    expect(screen.queryByText(/Angemeldet als alt/)).toBeNull();
  });

  it('shows a found update with a disabled install button while busy', async () => {
    const { fake } = host({
      check_for_update_now: () => ({ status: 'available', version: '2.0.0' }),
      get_update: () => (fake.sent('check_for_update_now').length ? { version: '2.0.0', can_install: false } : null),
    });
    render(SettingsPage);
    await fireEvent.click(await screen.findByText('Nach Updates suchen'));
    await screen.findByText('Update verfügbar (v2.0.0)');
    expect((screen.getByText(/Installieren/) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Nach der laufenden Aufnahme/Verarbeitung möglich')).toBeTruthy();
  });

  it('follows "update-available" and the progress of its installation', async () => {
    const install = deferred<null>();
    const { fake } = host({ install_update: () => install.promise });
    render(SettingsPage);
    await screen.findByText('Nach Updates suchen');
    fake.emit('update-available', { version: '3.0.0', can_install: true });
    await fireEvent.click(await screen.findByText(/Installieren/));
    fake.emit('update-progress', { downloaded: 1_572_864, total: null });
    await screen.findByText('Update wird heruntergeladen… 1,5 MB');
    expect(screen.getByText('Update verfügbar (v3.0.0)')).toBeTruthy();
    install.reject('Update fehlgeschlagen: kaputt');
    await screen.findByText('Update fehlgeschlagen: kaputt');
  });
});
