// Serves the built page on 127.0.0.1 and opens it in Debian's Chromium with the fake host injected.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const distDir = join(here, '..', '..', 'dist');
export const artefactDir = join(here, '..', '..', 'test-results');
const fakeHostSource = await readFile(join(here, 'fake-host.js'), 'utf8');
// The host's table of the settings ranges, which the fake host checks as the host does.
const settingsRanges = JSON.parse(
  await readFile(join(here, '..', '..', '..', 'core', 'recorder_core', 'settings', 'settings_ranges.json'), 'utf8'),
);

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

/** A static server of dist/ on a free loopback port; resolves with its base address and a stop function. */
export async function serveDist() {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(distDir, path === '/' ? 'index.html' : path);
    if (!file.startsWith(distDir)) return response.writeHead(403).end();
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { base: `http://127.0.0.1:${port}`, stop: () => new Promise((resolve) => server.close(resolve)) };
}

export function launchBrowser(userDataDir) {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
    locale: 'de-DE',
    timezoneId: 'Europe/Berlin',
    viewport: { width: 1000, height: 680 },
  });
}

/**
 * A new page of the context with the fake host holding `scenario`, at the given route ("#/settings").
 * `before` is more script to run ahead of the page's own.
 */
export async function openPage(context, base, route, scenario, viewport, before = '') {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.addInitScript({ content: `${fakeHostSource}\ninstallFakeHost(${JSON.stringify({ settingsRanges, ...scenario })});\n${before}` });
  await page.goto(`${base}/index.html${route}`);
  return page;
}
