import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

export default defineConfig({
  plugins: [svelte(), svelteTesting()],
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.ts'],
    env: { TZ: 'Europe/Berlin' },
    setupFiles: ['tests/unit/setup.ts'],
    // Bounds that only catch a hang: a busy machine may take seconds for what an idle one does at once.
    testTimeout: 120000,
    hookTimeout: 120000,
  },
});
