import { entryChanged, olderThan, selectionAfterDelete } from './calls';
import {
  discardCall,
  getCall,
  getRecordingState,
  getSettings,
  listCalls,
  mergeSpeakers,
  onBackendLoginError,
  onCallEnded,
  onCallUpdated,
  onPromptChanged,
  onRecordingState,
  releaseAll,
  renameCall,
  renameSpeaker,
  retryCall,
  showRecorder,
  startManualRecording,
  transcribeCall,
  unmergeSpeaker,
  uploadTranscript,
} from './commands';
import { statusText } from './constants';
import { errorText } from './format';
import { FoldedRead } from './foldedRead';
import { ListRows } from './listRows';
import { keepUnchanged } from './reuse';
import type { CallDetail, CallSummary, RecordingState } from './types';

/**
 * The main view's state: the call list, the selected call and its detail, the recording button, and what the user
 * does with a call. Only the newest answer of overlapping reads is kept.
 */
export class CallBrowser {
  calls = $state.raw<CallSummary[]>([]);
  loaded = $state(false);
  listError = $state('');
  recording = $state.raw<RecordingState>({ state: 'idle' });
  startPending = $state(false);
  recordError = $state('');
  selectedId = $state<number | null>(null);
  detail = $state.raw<CallDetail | null>(null);
  detailError = $state('');
  /** What changed in the selected call's status since it was selected, for assistive technology. */
  statusNews = $state('');
  language = $state('de');
  actionBusy = $state(false);
  actionError = $state('');
  deleteOpen = $state(false);
  deleting = $state(false);
  deleteError = $state('');
  uploadingIds = $state.raw(new Set<number>());
  uploadErrors = $state.raw(new Map<number, string>());
  retentionDays = $state<number | null>(null);
  /** The playback position in seconds, none before the first; whether the player plays; whether the
   * transcript follows the playback. */
  playbackTime = $state<number | null>(null);
  playing = $state(false);
  follow = $state(true);
  #listSequence = 0;
  #listRows = new ListRows<CallSummary>();
  #detailSequence = 0;
  #detailLoad: Promise<void> = Promise.resolve();
  #listReads = new FoldedRead(() => this.loadList());
  #detailReads = new FoldedRead(() => this.loadDetail());

  openCount = $derived(this.calls.filter((c) => c.needs_action).length);
  call = $derived(this.detail?.call ?? null);
  uploading = $derived(this.call !== null && (this.uploadingIds.has(this.call.id) || this.detail!.uploading));
  /** An action's error, unless it only repeats the error the call already shows. */
  shownActionError = $derived(this.actionError === (this.call?.error ?? null) ? '' : this.actionError);
  uploadError = $derived(this.call === null ? '' : (this.uploadErrors.get(this.call.id) ?? ''));

  /** Subscribes to the host's events and reads the first state; answers the operation that ends it all. */
  start(): () => void {
    const release = releaseAll([
      onCallUpdated((id) => {
        this.#listReads.ask();
        if (id !== null && id === this.selectedId) this.#detailReads.ask();
      }),
      onCallEnded(this.#listReads.ask),
      onPromptChanged(this.#listReads.ask),
      onRecordingState((state) => {
        this.recording = state;
        this.#listReads.ask();
      }),
      this.#listReads.followVisibility(),
      this.#detailReads.followVisibility(),
      onBackendLoginError((message) => {
        for (const id of this.uploadingIds) this.#setUploadError(id, message);
      }),
    ]);
    this.loadList();
    getSettings().then(
      (settings) => (this.retentionDays = settings.retention_days),
      (failure) => console.error('settings not read:', errorText(failure)),
    );
    getRecordingState().then(
      (state) => (this.recording = state),
      (failure) => (this.recordError = errorText(failure)),
    );
    return release;
  }

  loadList = async () => {
    const sequence = ++this.#listSequence;
    try {
      const next = await listCalls(this.#listRows);
      if (sequence !== this.#listSequence) return;
      const before = this.calls.find((c) => c.id === this.selectedId);
      const after = next.find((c) => c.id === this.selectedId);
      const first = !this.loaded;
      this.calls = next;
      this.loaded = true;
      this.listError = '';
      if (first && this.selectedId === null && next.length > 0) this.select(next[0].id);
      else if (this.selectedId !== null && after === undefined) this.clearSelection();
      else if (this.selectedId !== null && entryChanged(before, after)) this.loadDetail();
    } catch (failure) {
      if (sequence === this.#listSequence) this.listError = errorText(failure);
    }
  };

  /**
   * Reads the selected call again. Settles once the newest read has landed, also when a later read overtook this
   * one (an event of the host's own edit starts one): what awaits it finds the call on screen as it is now.
   */
  loadDetail = (): Promise<void> => (this.#detailLoad = this.#readDetail());

  async #readDetail(): Promise<void> {
    if (this.selectedId === null) return;
    const sequence = ++this.#detailSequence;
    const id = this.selectedId;
    const current = () => sequence === this.#detailSequence && id === this.selectedId;
    const newer = () => (sequence === this.#detailSequence ? undefined : this.#detailLoad);
    try {
      const next = await getCall(id);
      if (!current()) return newer();
      const shown = this.detail;
      if (shown === null || next.call.id !== shown.call.id || next.language !== shown.language) {
        this.language = next.language;
      }
      if (shown !== null && next.call.id === shown.call.id) {
        next.segments = keepUnchanged(shown.segments, next.segments, 'label');
        if (next.call.list_state !== shown.call.list_state) {
          this.statusNews = statusText(next.call.list_state, next.call.interrupted);
        }
      }
      this.detail = next;
      this.detailError = '';
    } catch (failure) {
      if (!current()) return newer();
      this.detailError = errorText(failure);
    }
  }

  #resetDetail() {
    this.playbackTime = null;
    this.playing = false;
    this.follow = true;
    this.detail = null;
    this.detailError = '';
    this.statusNews = '';
    this.actionError = '';
    this.deleteOpen = false;
    this.deleteError = '';
  }

  select = (id: number) => {
    if (id === this.selectedId) return;
    this.selectedId = id;
    this.#resetDetail();
    this.loadDetail();
  };

  clearSelection() {
    this.selectedId = null;
    this.#resetDetail();
  }

  /** Starts a manual recording, or shows the recorder of the one that runs. */
  record = async () => {
    this.recordError = '';
    if (this.recording.state === 'recording') {
      showRecorder().catch((failure) => (this.recordError = errorText(failure)));
      return;
    }
    this.startPending = true;
    try {
      await startManualRecording();
    } catch (failure) {
      this.recordError = errorText(failure);
    }
    this.startPending = false;
  };

  /** Runs an action of the selected call; answers whether it succeeded. */
  async #act(command: (id: number) => Promise<unknown>, after?: () => void): Promise<boolean> {
    if (this.call === null) return false;
    const id = this.call.id;
    this.actionBusy = true;
    this.actionError = '';
    let done = false;
    try {
      await command(id);
      after?.();
      done = true;
    } catch (failure) {
      // The host may have changed the call before it refused (a start without a key marks it failed with the
      // same text): the call is read again first, so that an error it now shows itself is not shown a second
      // time for the moment until the event's read lands, as an alert taken back as soon as it came.
      await this.loadDetail();
      if (this.selectedId === id) this.actionError = errorText(failure);
    }
    this.actionBusy = false;
    return done;
  }

  transcribe = () => this.#act((id) => transcribeCall(id, this.language));
  retry = () => this.#act((id) => retryCall(id, this.language));
  discard = () =>
    this.#act(discardCall, () => {
      this.clearSelection();
      this.loadList();
    });

  /** Uploads the selected call's transcript; answers whether it was uploaded. */
  upload = async (): Promise<boolean> => {
    if (this.call === null || this.uploadingIds.has(this.call.id)) return false;
    const id = this.call.id;
    this.uploadingIds = new Set([...this.uploadingIds, id]);
    this.#setUploadError(id, '');
    let done = false;
    try {
      await uploadTranscript(id);
      this.#setUploadError(id, '');
      done = true;
    } catch (failure) {
      this.#setUploadError(id, errorText(failure));
    }
    this.uploadingIds = new Set([...this.uploadingIds].filter((u) => u !== id));
    return done;
  };

  #setUploadError(id: number, text: string) {
    const next = new Map(this.uploadErrors);
    if (text) next.set(id, text);
    else next.delete(id);
    this.uploadErrors = next;
  }

  rename = async (title: string | null) => {
    await renameCall(this.call!.id, title);
    await Promise.all([this.loadList(), this.loadDetail()]);
  };

  openDelete = () => {
    this.deleteOpen = true;
    this.deleteError = '';
  };

  closeDelete = () => {
    this.deleteOpen = false;
    this.deleteError = '';
  };

  /** Deletes the selected call and selects the next older one; answers whether it was deleted. */
  confirmDelete = async (): Promise<boolean> => {
    if (this.call === null) return false;
    const id = this.call.id;
    // The list may change while the host deletes (it tells the windows before it answers, a new call arrives,
    // another window deletes a call): the calls older than this one are noted by id, not by place.
    const older = olderThan(this.calls, id);
    this.deleting = true;
    let done = false;
    try {
      await discardCall(id);
      this.deleteOpen = false;
      const next = selectionAfterDelete(this.calls, id, older);
      if (next === null) this.clearSelection();
      else this.select(next);
      this.loadList();
      done = true;
    } catch (failure) {
      this.deleteError = errorText(failure);
    }
    this.deleting = false;
    return done;
  };

  // Edits of the transcript: the command with the selected call's id, then the call read again.
  async #editThenReload(edit: (id: number) => Promise<unknown>) {
    await edit(this.call!.id);
    await this.loadDetail();
  }

  renameSpeaker = (key: string, name: string) => this.#editThenReload((id) => renameSpeaker(id, key, name));
  mergeSpeakers = (from: string, into: string) => this.#editThenReload((id) => mergeSpeakers(id, from, into));
  unmergeSpeaker = (from: string) => this.#editThenReload((id) => unmergeSpeaker(id, from));
}
