/**
 * The whole-number ranges of the settings fields the page checks before saving: the host's own table, which its
 * validation is built from, so the two cannot differ.
 */
import ranges from '../../../core/recorder_core/settings/settings_ranges.json';

export const SETTINGS_RANGES = ranges;
