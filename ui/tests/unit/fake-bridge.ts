// The unit tests' view of the one fake host (tests/browser/fake-host.js): each test scripts the answers of the
// commands it is about; the rest come from the host's empty in-memory state.
import '../browser/fake-host.js';
import settingsRanges from '../../../core/recorder_core/settings/settings_ranges.json';

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  log: { cmd: string; args: Record<string, unknown> }[];
  answers: Record<string, Answer>;
  emit(name: string, payload?: unknown): void;
  sent(cmd: string): Record<string, unknown>[];
}

declare global {
  var installFakeHost: (scenario: { answers: Record<string, Answer>; settingsRanges: typeof settingsRanges; settings?: unknown }) => FakeHost;
}

export function installFakeHost(answers: Record<string, Answer>): FakeHost {
  return globalThis.installFakeHost({ answers, settingsRanges });
}

/** A promise the test settles by hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Tells the page that its window was hidden or shown, as the webview does; `null` gives the document its own. */
export function setPageHidden(hidden: boolean | null) {
  if (hidden === null) delete (document as { hidden?: boolean }).hidden;
  else Object.defineProperty(document, 'hidden', { value: hidden, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}
