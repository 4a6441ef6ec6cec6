/**
 * Whether a key event is Tab or Shift+Tab. WebKitGTK reports Shift+Tab with the key "Unidentified" and only the
 * code "Tab" (Chromium says "Tab" in both), so a check of the key alone misses every Shift+Tab there.
 */
export function isTabKey(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || (event.key === 'Unidentified' && event.code === 'Tab');
}
