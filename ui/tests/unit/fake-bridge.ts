// The host's transport as the page sees it, with scripted answers, for tests of the views.
type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  log: { cmd: string; args: Record<string, unknown> }[];
  answers: Record<string, Answer>;
  emit(name: string, payload?: unknown): void;
  sent(cmd: string): Record<string, unknown>[];
}

export function installFakeHost(answers: Record<string, Answer>): FakeHost {
  const host: FakeHost = {
    log: [],
    answers,
    emit: (name, payload = null) => window.__quillmoor_event!(name, payload),
    sent: (cmd) => host.log.filter((m) => m.cmd === cmd).map((m) => m.args),
  };
  window.webkit = {
    messageHandlers: {
      quillmoor: {
        async postMessage({ cmd, args }) {
          host.log.push({ cmd, args });
          const answer = host.answers[cmd];
          if (!answer) throw new Error(`Command ${cmd} not found`);
          try {
            return JSON.stringify((await answer(args)) ?? null);
          } catch (text) {
            throw new Error(String(text));
          }
        },
      },
    },
  };
  return host;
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
