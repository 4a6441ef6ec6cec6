/**
 * The whole-number ranges of the settings fields the page checks before saving. The host refuses values outside
 * the same ranges; a unit test reads them from the host's source and holds the two equal.
 */
export const SETTINGS_RANGES = {
  start_after_secs: { min: 1, max: 30 },
  end_after_secs: { min: 3, max: 120 },
  retention_days: { min: 1, max: 3650 },
} as const;
