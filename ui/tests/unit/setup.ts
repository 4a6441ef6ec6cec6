import { configure } from '@testing-library/svelte';

// Waiting for the page to show something ends when it shows; the bound only catches a hang on a busy machine.
configure({ asyncUtilTimeout: 60000 });

// jsdom has no media playback: the element loads metadata at once and plays silently.
HTMLMediaElement.prototype.load = function (this: HTMLMediaElement) {
  if (this.getAttribute('src')) setTimeout(() => this.dispatchEvent(new Event('loadedmetadata')), 0);
};
HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
  Object.defineProperty(this, 'paused', { value: false, configurable: true });
  this.dispatchEvent(new Event('play'));
  return Promise.resolve();
};
HTMLMediaElement.prototype.pause = function (this: HTMLMediaElement) {
  const wasPlaying = !this.paused;
  Object.defineProperty(this, 'paused', { value: true, configurable: true });
  if (wasPlaying) this.dispatchEvent(new Event('pause'));
};
URL.createObjectURL = () => 'blob:call-audio';
URL.revokeObjectURL = () => {};
Element.prototype.scrollIntoView = function () {};
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};
// jsdom has no modal dialogs: showing one opens it in place.
HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
  this.setAttribute('open', '');
};
HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
  this.removeAttribute('open');
};
