import type { Unlisten } from './commands';

/**
 * A read of the host's state that its events ask for, with the asks folded together: an ask while the read runs
 * makes one more read after it, however many arrive, and asks while the page is hidden (its window closed to the
 * tray) make one read when it is shown again. The end of a recording sends three events at once, and a tray
 * program sees thousands of calls with its windows closed: each read costs the page a whole answer to parse.
 */
export class FoldedRead {
  #read: () => Promise<unknown>;
  #running = false;
  #due = false;

  constructor(read: () => Promise<unknown>) {
    this.#read = read;
  }

  ask = () => {
    this.#due = true;
    this.#next();
  };

  /** Follows the page's visibility, a subscription like the host's events. */
  followVisibility(): Unlisten {
    const shown = () => this.#next();
    document.addEventListener('visibilitychange', shown);
    return Promise.resolve(() => document.removeEventListener('visibilitychange', shown));
  }

  #next() {
    if (this.#running || !this.#due || document.hidden) return;
    this.#due = false;
    this.#running = true;
    const done = () => {
      this.#running = false;
      this.#next();
    };
    this.#read().then(done, done);
  }
}
