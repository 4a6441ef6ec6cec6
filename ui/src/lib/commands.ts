// The only module that knows the host's command and event names and the arguments' wire keys.
import { invoke, invokeText, listen } from './bridge';
import type { ListRows } from './listRows';
import type {
  BackendServer,
  BackendStatus,
  CallDetail,
  CallSummary,
  DeviceLevels,
  DeviceList,
  LevelsPayload,
  PendingPrompt,
  PlaybackLease,
  RecordingState,
  Service,
  Settings,
  UpdateCheckStatus,
  UpdateInfo,
  UpdateProgress,
} from './types';

export const getSettings = () => invoke<Settings>('get_settings');
export const saveSettings = (settings: Settings) => invoke<null>('save_settings', { settings });
export const setApiKey = (service: Service, key: string) => invoke<null>('set_api_key', { service, key });
export const hasApiKey = (service: Service) => invoke<boolean>('has_api_key', { service });
export const listDevices = () => invoke<DeviceList>('list_devices');
export const testDevices = () => invoke<DeviceLevels>('test_devices');

export const getRecordingState = () => invoke<RecordingState>('get_recording_state');
export const startManualRecording = () => invoke<number>('start_manual_recording');
export const showRecorder = () => invoke<null>('show_recorder');
export const stopRecording = () => invoke<null>('stop_recording');
export const discardCurrentRecording = () => invoke<null>('discard_current_recording');
export const getPendingPrompt = () => invoke<PendingPrompt | null>('get_pending_prompt');

export const transcribeCall = (id: number, language: string) => invoke<null>('transcribe_call', { id, language });
export const retryCall = (id: number, language: string) => invoke<null>('retry_call', { id, language });
export const discardCall = (id: number) => invoke<null>('discard_call', { id });

export const preparePlayback = (id: number) => invoke<PlaybackLease>('prepare_playback', { id });
export const releasePlayback = (id: number, lease: number) => invoke<null>('release_playback', { id, lease });

/** The call list, read through `rows` so that unchanged calls keep their objects. */
export const listCalls = async (rows: ListRows<CallSummary>) => rows.read(await invokeText('list_calls'));
export const getCall = (id: number) => invoke<CallDetail>('get_call', { id });
export const renameSpeaker = (id: number, speakerKey: string, name: string) =>
  invoke<null>('rename_speaker', { id, speakerKey, name });
export const mergeSpeakers = (id: number, fromKey: string, intoKey: string) =>
  invoke<null>('merge_speakers', { id, fromKey, intoKey });
export const unmergeSpeaker = (id: number, fromKey: string) => invoke<null>('unmerge_speaker', { id, fromKey });
export const renameCall = (id: number, title: string | null) => invoke<null>('rename_call', { id, title });

export const backendServer = () => invoke<BackendServer>('backend_server');
export const backendStatus = () => invoke<BackendStatus>('backend_status');
export const backendLogin = () => invoke<null>('backend_login');
export const backendLogout = () => invoke<null>('backend_logout');
export const openBackendKeysPage = () => invoke<null>('open_backend_keys_page');
export const uploadTranscript = (id: number) => invoke<null>('upload_transcript', { id });

export const getUpdate = () => invoke<UpdateInfo | null>('get_update');
export const installUpdate = () => invoke<null>('install_update');
export const getAppVersion = () => invoke<string>('get_app_version');
export const canSelfUpdate = () => invoke<boolean>('can_self_update');
export const checkForUpdateNow = () => invoke<UpdateCheckStatus>('check_for_update_now');

export type Unlisten = Promise<() => void>;

/** The call id of an event's payload; none when the payload holds none (a host may send null). */
function idOf(payload: unknown): number | null {
  const id = (payload as { id?: unknown } | null)?.id;
  return typeof id === 'number' ? id : null;
}

export const onRecordingState = (f: (state: RecordingState) => void): Unlisten =>
  listen('recording-state', (p) => f(p as RecordingState));
export const onCallEnded = (f: (id: number | null) => void): Unlisten => listen('call-ended', (p) => f(idOf(p)));
export const onPromptChanged = (f: () => void): Unlisten => listen('prompt-changed', () => f());
export const onCallUpdated = (f: (id: number | null) => void): Unlisten => listen('call-updated', (p) => f(idOf(p)));
export const onBackendChanged = (f: () => void): Unlisten => listen('backend-changed', () => f());
export const onBackendLoginError = (f: (message: string) => void): Unlisten =>
  listen('backend-login-error', (p) => f((p as { message: string }).message));
export const onUpdateAvailable = (f: (info: UpdateInfo) => void): Unlisten =>
  listen('update-available', (p) => f(p as UpdateInfo));
export const onUpdateProgress = (f: (progress: UpdateProgress) => void): Unlisten =>
  listen('update-progress', (p) => f(p as UpdateProgress));
export const onLevels = (f: (levels: LevelsPayload) => void): Unlisten => listen('levels', (p) => f(p as LevelsPayload));

/** Ends every subscription of a view; a failed subscription or unsubscription is not reported. */
export function releaseAll(subscriptions: Unlisten[]): () => void {
  return () => {
    for (const s of subscriptions) s.then((unlisten) => unlisten()).catch(() => {});
  };
}
