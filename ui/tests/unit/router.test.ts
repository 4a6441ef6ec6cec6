import { render, screen, waitFor } from '@testing-library/svelte';
import { expect, it } from 'vitest';
import AppRouter from '../../src/AppRouter.svelte';
import { installFakeHost } from './fake-bridge';

it('mounts the view of each fragment and releases the old view with its subscriptions', async () => {
  const host = installFakeHost({
    get_recording_state: () => ({ state: 'idle' }),
    get_pending_prompt: () => null,
    list_calls: () => [],
    get_settings: () => ({ retention_days: 7 }),
    get_update: () => null,
  });
  window.location.hash = '#/recorder';
  render(AppRouter);
  await screen.findByText('Mikrofon (ich)');

  window.location.hash = '#/prompt';
  window.dispatchEvent(new HashChangeEvent('hashchange'));
  await screen.findByText('Kein Gespräch wartet auf eine Entscheidung.');
  expect(screen.queryByText('Mikrofon (ich)')).toBeNull();

  window.location.hash = '#/nirgendwo';
  window.dispatchEvent(new HashChangeEvent('hashchange'));
  await screen.findByText('Noch keine Gespräche aufgezeichnet.');

  const prompts = host.sent('get_pending_prompt').length;
  host.emit('prompt-changed');
  await waitFor(() => expect(host.sent('list_calls')).toHaveLength(2));
  expect(host.sent('get_pending_prompt')).toHaveLength(prompts);
  window.location.hash = '';
});
