import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { invoke } from '../../src/lib/bridge';
import { rangeRefusals, vocabularyError } from '../../src/lib/settingsForm';
import { SETTINGS_RANGES } from '../../src/lib/settingsRanges';
import type { Settings } from '../../src/lib/types';
import './fake-bridge';

// The one table of the settings ranges: the host's validation is made from it at build time.
const TABLE = JSON.parse(
  readFileSync(resolve(__dirname, '../../../core/recorder_core/settings/settings_ranges.json'), 'utf8'),
) as typeof SETTINGS_RANGES;

// Every field, so that a new one's range must have its refusal below.
const SETTINGS: Settings = {
  allowlist: [],
  mic_device: null,
  output_device: null,
  language: 'de',
  deepscript_model: 'premium',
  vocabulary: [],
  retention_days: 7,
  autostart: false,
  start_after_secs: 5,
  end_after_secs: 20,
  backend_username: null,
  backend_key_expires_at: null,
  backend_key_base_url: null,
};

const NUMBER_REFUSALS: Record<string, string> = {
  start_after_secs: 'Start nach: {range} Sekunden',
  end_after_secs: 'Ende nach: {range} Sekunden',
  retention_days: 'Aufbewahrung: {range} Tage',
};

describe('the settings ranges', () => {
  it('are the same for the page as in the table', () => {
    expect(SETTINGS_RANGES).toEqual(TABLE);
  });

  it('of every setting with a range in the table have their refusal here', () => {
    expect(Object.keys(NUMBER_REFUSALS)).toEqual(Object.keys(TABLE).filter((key) => key in SETTINGS));
  });

  it.each(Object.keys(NUMBER_REFUSALS))('of %s hold in the page and the fake host as in the table', async (field) => {
    const { min, max } = TABLE[field as keyof typeof TABLE];
    globalThis.installFakeHost({ answers: {}, settingsRanges: TABLE, settings: SETTINGS });
    const save = (value: number) => invoke('save_settings', { settings: { ...SETTINGS, [field]: value } });
    const refusal = NUMBER_REFUSALS[field].replace('{range}', `${min}–${max}`);
    for (const [value, refused] of [
      [min - 1, refusal],
      [min, ''],
      [max, ''],
      [max + 1, refusal],
    ] as const) {
      expect(rangeRefusals({ ...SETTINGS, [field]: value })).toEqual(refused === '' ? {} : { [field]: refused });
      const saved = save(value);
      await (refused === '' ? expect(saved).resolves.toBeNull() : expect(saved).rejects.toBe(refused));
    }
  });

  it('of the vocabulary hold in the page and the fake host as in the table', async () => {
    const { vocabulary_terms: terms, vocabulary_term_characters: characters } = TABLE;
    globalThis.installFakeHost({ answers: {}, settingsRanges: TABLE, settings: SETTINGS });
    const lines = (count: number) => Array.from({ length: count }, (_, i) => `t${i}`);
    const cases = [
      { vocabulary: lines(terms.max), refusal: '' },
      { vocabulary: lines(terms.max + 1), refusal: `Vokabular: höchstens ${terms.max} Begriffe` },
      { vocabulary: ['ä'.repeat(characters.max)], refusal: '' },
      {
        vocabulary: ['ä'.repeat(characters.max + 1)],
        refusal: `Vokabular: „${'ä'.repeat(characters.max + 1)}“ ist länger als ${characters.max} Zeichen`,
      },
    ];
    for (const { vocabulary, refusal } of cases) {
      expect(vocabularyError(vocabulary.join('\n'))).toBe(refusal);
      const saved = invoke('save_settings', { settings: { ...SETTINGS, vocabulary } });
      await (refusal === '' ? expect(saved).resolves.toBeNull() : expect(saved).rejects.toBe(refusal));
    }
  });
});
