// The one place that touches the host's transport. Contract with the desktop shell (WebKitGTK):
// - Commands: window.webkit.messageHandlers.quillmoor.postMessage({cmd, args}) with cmd the command name and
//   args one plain object of named arguments. The handler is registered with a reply: the promise resolves
//   with the command's result as JSON text (a string; "null" for no result), which keeps the host's key order
//   and crosses the process boundary about ten times faster than an object value; or it rejects with an Error
//   whose .message is the host's error text, which this module hands on as a plain string.
// - Events: the host calls `window.__quillmoor_event(name, payload)`, defined here once, handing it the name
//   and the payload (a JSON value, null when the event has none) as data. Every window receives the same
//   calls, except "levels", which only the shown windows get (a hidden page has nothing to draw); there is no
//   host-side subscription.
// - Call audio: playback://localhost/<call id>. WebKitGTK's <audio> cannot stream a custom scheme, so on that
//   engine the player fetch()es the whole file into memory (canStreamPlayback false): the shell registers
//   "playback" as a CORS-enabled scheme, and the page's own scheme (app://localhost/) too, for its module script.

import { errorText } from './format';

type Handler = (payload: unknown) => void;

interface ReplyHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<string>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
    __quillmoor_event?: (name: string, payload: unknown) => void;
  }
}

const HANDLER_NAME = 'quillmoor';
const listeners = new Map<string, Set<Handler>>();

function host(): ReplyHandler {
  const handler = window.webkit?.messageHandlers?.[HANDLER_NAME];
  if (!handler) throw 'Keine Verbindung zum Programm';
  return handler;
}

/** Sends one command; resolves with its result's JSON text or rejects with the host's error text. */
export async function invokeText(cmd: string, args: Record<string, unknown> = {}): Promise<string> {
  try {
    return await host().postMessage({ cmd, args });
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Sends one command; resolves with its JSON result or rejects with the host's error text. */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return JSON.parse(await invokeText(cmd, args)) as T;
}

function dispatch(name: string, payload: unknown): void {
  for (const handler of [...(listeners.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (failure) {
      console.error(`event ${name}:`, failure);
    }
  }
}

window.__quillmoor_event = dispatch;

/** Subscribes to a host event; resolves with the operation that ends the subscription. */
export function listen(name: string, handler: Handler): Promise<() => void> {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  const own: Handler = (payload) => handler(payload);
  set.add(own);
  return Promise.resolve(() => {
    set.delete(own);
  });
}

/** The address under which the webview loads the mixed audio of a call. */
export function playbackUrl(callId: number): string {
  return `playback://localhost/${callId}`;
}

/** Whether the engine's <audio> can stream the playback scheme (WebKitGTK's cannot). */
export function canStreamPlayback(): boolean {
  return window.webkit?.messageHandlers?.[HANDLER_NAME] === undefined;
}
