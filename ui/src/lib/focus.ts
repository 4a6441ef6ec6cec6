import { tick } from 'svelte';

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
