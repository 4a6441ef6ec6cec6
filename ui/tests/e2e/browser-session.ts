// One headless Chromium per test file, serving the built page, with the helpers the flows share.
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { artefactDir, launchBrowser, openPage, serveDist } from '../browser/harness.mjs';

type Viewport = { width: number; height: number };

/** Starts the browser and the page's server before the file's tests and stops them after. */
export function browserSession() {
  let context: BrowserContext;
  let server: { base: string; stop: () => Promise<void> };
  let profile: string;

  beforeAll(async () => {
    server = await serveDist();
    profile = await mkdtemp(join(tmpdir(), 'quillmoor-ui-'));
    context = await launchBrowser(profile);
    context.setDefaultTimeout(60000);
    await mkdir(artefactDir, { recursive: true });
  });

  afterAll(async () => {
    await context?.close();
    await server?.stop();
    if (profile) await rm(profile, { recursive: true, force: true });
  });

  return {
    /** A new page at `route` with the fake host holding `scenario`. */
    open: (route: string, scenario: object, viewport?: Viewport): Promise<Page> =>
      openPage(context, server.base, route, scenario, viewport),
  };
}

export const screenshot = (page: Page, name: string) => page.screenshot({ path: join(artefactDir, `${name}.png`) });

/** Fires a host event in the page as the host does. */
export const emit = (page: Page, name: string, payload: unknown = null) =>
  page.evaluate(([n, p]) => (window as unknown as { __quillmoor_event: (n: unknown, p: unknown) => void }).__quillmoor_event(n, p), [
    name,
    payload,
  ] as const);
