// One headless Chromium per test file, serving the built page, with the helpers the flows share.
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Locator, Page } from 'playwright-core';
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

type FakeHost = {
  log: { cmd: string; args: object }[];
  failures: Record<string, string>;
  hold: (cmd: string) => void;
  release: (cmd: string) => void;
  change: (id: number, fields: object) => void;
  add: (call: object) => void;
};

/** Changes a call in the fake host as the host's own work does, and tells the windows. */
export const changeCall = (page: Page, id: number, fields: object) =>
  page.evaluate(([i, f]) => (window as unknown as { __fakeHost: FakeHost }).__fakeHost.change(i, f), [id, fields] as const);

/** Adds a call to the fake host, as a recording that ends does, and tells the windows. */
export const addCall = (page: Page, call: object) =>
  page.evaluate((c) => (window as unknown as { __fakeHost: FakeHost }).__fakeHost.add(c), call);

/** Keeps the answers of `cmd` back (its work and events go ahead) until `release`. */
export const hold = (page: Page, cmd: string) => page.evaluate((c) => (window as unknown as { __fakeHost: FakeHost }).__fakeHost.hold(c), cmd);
export const release = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as unknown as { __fakeHost: FakeHost }).__fakeHost.release(c), cmd);

/** The commands the page has sent so far. */
export const hostLog = (page: Page) => page.evaluate(() => (window as unknown as { __fakeHost: FakeHost }).__fakeHost.log);

/** Makes the fake host fail `cmd` with `text` from now on (no text: answer again). */
export const failFromNow = (page: Page, cmd: string, text?: string) =>
  page.evaluate(
    ([c, t]) => {
      const host = (window as unknown as { __fakeHost: FakeHost }).__fakeHost;
      if (t === undefined) delete host.failures[c];
      else host.failures[c] = t;
    },
    [cmd, text] as const,
  );

/** Presses each key in turn and answers each key with what `read` answers after it. */
export async function afterEachKey<T>(page: Page, keys: string[], read: () => Promise<T>): Promise<[string, T][]> {
  const seen: [string, T][] = [];
  for (const key of keys) {
    await page.keyboard.press(key);
    seen.push([key, await read()]);
  }
  return seen;
}

/** Whether the element has the keyboard focus. */
export const isFocused = (locator: Locator) => locator.evaluate((e: Element) => e === document.activeElement);

/** What assistive technology is told about an element: its role, name and description, as Chromium computes them. */
export async function accessible(page: Page, locator: Locator) {
  await locator.evaluate((e: Element) => e.setAttribute('data-probe', ''));
  const cdp = await page.context().newCDPSession(page);
  try {
    const { result } = await cdp.send('Runtime.evaluate', { expression: "document.querySelector('[data-probe]')" });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { objectId: result.objectId, fetchRelatives: false });
    const node = nodes.find((n) => !n.ignored) ?? nodes[0];
    const text = (v?: { value?: unknown }) => (v?.value === undefined ? '' : String(v.value));
    return { role: text(node.role), name: text(node.name), description: text(node.description) };
  } finally {
    await cdp.detach();
    await locator.evaluate((e: Element) => e.removeAttribute('data-probe'));
  }
}
