import { defineConfig } from 'vitest/config';

// Drives the built page (dist/) in headless Chromium; run `npm run build` first.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/e2e/**/*.test.ts'],
    // Bounds that only catch a hang: a busy machine may take seconds for what an idle one does at once.
    testTimeout: 120000,
    hookTimeout: 120000,
    expect: { poll: { timeout: 60000 } },
    fileParallelism: false,
    // The browser shows the page in Europe/Berlin (the harness's context); the tests' own dates must be made in
    // the same zone, or a row made "today at 10:00" reads "gestern" for an hour each night.
    env: { TZ: 'Europe/Berlin' },
  },
});
