import { tick } from 'svelte';
import { isTabKey } from './keys';

/**
 * After the page has been updated, moves the focus from `from` (the control that started a command) to what `to`
 * answers, unless the user has put it on something else meanwhile. A control that a command disables, or that
 * leaves the page when the command is done, drops the focus to the page body, from where a keyboard or
 * screen-reader user would have to start again.
 */
export async function focusAfterUpdate(from: Element | null, to: () => HTMLElement | null | undefined): Promise<void> {
  await tick();
  const at = document.activeElement;
  if (at !== null && at !== document.body && at !== from) return;
  to()?.focus();
}

const TAB_STOPS = 'a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

/**
 * Answers, once the page has changed, the control that stands where `control` stood among the Tab stops of
 * `scope`: `control` itself while it is still there, else the one that now follows the Tab stop that came before
 * it (a button that the update replaced by another, such as "Transkribieren" by "Erneut versuchen").
 */
export function placeOf(control: HTMLElement, scope: HTMLElement): () => HTMLElement | null {
  const stops = () => [...scope.querySelectorAll<HTMLElement>(TAB_STOPS)];
  const at = stops().indexOf(control);
  const before = at > 0 ? stops()[at - 1] : null;
  return () => {
    if (control.isConnected) return control;
    const now = stops();
    return now[before?.isConnected ? now.indexOf(before) + 1 : 0] ?? null;
  };
}

/**
 * Makes a box a Tab stop while its text overflows it, so that the keyboard can scroll it (an attachment). Not every
 * engine makes a scrolling box one by itself.
 */
export function scrollableByKeyboard(box: HTMLElement): () => void {
  const update = () => {
    if (box.scrollHeight > box.clientHeight + 1) box.tabIndex = 0;
    else box.removeAttribute('tabindex');
  };
  const observer = new ResizeObserver(update);
  observer.observe(box);
  update();
  return () => observer.disconnect();
}

/**
 * Keeps Tab and Shift+Tab inside the page (a key handler of the window): from the last Tab stop the focus goes on
 * to the first, and back from the first to the last. The page fills its window alone, and left to itself
 * WebKitGTK hands the focus on to the window around the page, where it stops twice on an object without a name.
 */
export function cycleTabStops(event: KeyboardEvent): void {
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || !isTabKey(event)) return;
  const stops = [...document.querySelectorAll<HTMLElement>(TAB_STOPS)].filter(
    (stop) => stop.tabIndex >= 0 && stop.checkVisibility?.() !== false && stop.closest('[inert]') === null,
  );
  if (stops.length === 0) return;
  const at = document.activeElement;
  const first = stops[0];
  const last = stops[stops.length - 1];
  const to = event.shiftKey ? (at === first || at === document.body ? last : null) : at === last ? first : null;
  if (to === null) return;
  event.preventDefault();
  to.focus();
}
