// The records the host sends, with the keys it writes. Time stamps are RFC 3339 texts.

export type CallStatus = 'recording' | 'awaiting_decision' | 'processing' | 'done' | 'failed';
export type ListState = CallStatus | 'ready_to_upload';

export interface CallSummary {
  id: number;
  app: string;
  started_at: string;
  duration_secs: number;
  status: CallStatus;
  list_state: ListState;
  needs_action: boolean;
  interrupted: boolean;
  title: string | null;
  crm_transcript_id: string | null;
  uploaded_at: string | null;
}

export interface CallInfo extends CallSummary {
  error: string | null;
  transcribed_at: string | null;
}

export interface SegmentView {
  speaker_key: string;
  label: string;
  start: number;
  end: number;
  text: string;
}

export interface MergeView {
  from_key: string;
  from_label: string;
  into_key: string;
  into_label: string;
}

export interface CallDetail {
  call: CallInfo;
  segments: SegmentView[];
  speaker_names: Record<string, string>;
  merges: MergeView[];
  uploading: boolean;
  audio_available: boolean;
  audio_deleted: boolean;
  language: string;
}

export type RecordingState =
  | { state: 'idle' }
  | { state: 'recording'; call_id: number; app: string; started_at: string };

export interface PendingPrompt {
  id: number;
  app: string;
  started_at: string;
  ended_at: string | null;
  duration_secs: number;
  language: string;
  more_waiting: number;
}

export interface LevelsPayload {
  mic: number | null;
  out: number | null;
  failed_tracks: string[];
}

export interface DeviceLevels {
  mic: number;
  out: number;
}

export interface AudioDevice {
  id: string;
  name: string;
}

export interface DeviceList {
  inputs: AudioDevice[];
  outputs: AudioDevice[];
}

export interface Settings {
  allowlist: string[];
  mic_device: string | null;
  output_device: string | null;
  language: string;
  deepscript_model: string;
  vocabulary: string[];
  retention_days: number | null;
  autostart: boolean;
  start_after_secs: number | null;
  end_after_secs: number | null;
  backend_username: string | null;
  backend_key_expires_at: string | null;
  backend_key_base_url: string | null;
}

export type Service = 'deepscript' | 'backend';

export interface PlaybackLease {
  duration_secs: number;
  lease: number;
}

export interface BackendServer {
  base_url: string;
  keys_url: string;
}

export interface BackendStatus {
  logged_in: boolean;
  username: string | null;
  expires_at: string | null;
  reachable: boolean;
}

export interface UpdateInfo {
  version: string;
  can_install: boolean;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export type UpdateCheckStatus =
  | { status: 'none' }
  | { status: 'available'; version: string }
  | { status: 'error'; message: string };
