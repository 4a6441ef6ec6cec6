/**
 * The whole-number ranges of the settings fields the page checks before saving, with their refusals ("{min}",
 * "{max}" and "{term}" stand for the bounds and a too long term): the host's own table, which its validation is
 * built from, so the two cannot differ. A range whose key is a field of `Settings` is that field's.
 */
import ranges from '../../../core/recorder_core/settings/settings_ranges.json';

export interface SettingsRange {
  min: number;
  max: number;
  refusal: string;
}

export const SETTINGS_RANGES: Readonly<Record<keyof typeof ranges, SettingsRange>> = ranges;
