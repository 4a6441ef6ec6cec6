import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';
import { SETTINGS_RANGES } from '../../src/lib/settingsRanges';

// The host checks each range as `within<type>(field, smallest, largest)` in its settings validation.
const HOST_SOURCE = resolve(__dirname, '../../../core/recorder_core/settings/settings_update.cpp');

it('checks the settings fields in the same ranges as the host', () => {
  const source = readFileSync(HOST_SOURCE, 'utf8');
  const host = Object.fromEntries(
    [...source.matchAll(/within<[\w:]+>\((\w+),\s*(\d+),\s*(\d+)\)/g)].map(([, field, min, max]) => [
      field,
      { min: Number(min), max: Number(max) },
    ]),
  );
  expect(host).toEqual(SETTINGS_RANGES);
});
