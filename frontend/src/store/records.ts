// Records the page keeps in its store and in the project file, and the
// answers and event payloads of the back end as the page reads them.

export interface AudioTrack {
  index: number;
  title: string | null;
  channels: number;
  codec: string | null;
}

/** One video of the project. Keys in the order the project file writes them. */
export interface Clip {
  id: string;
  path: string;
  name: string;
  duration: number;
  width: number;
  height: number;
  fps: number;
  audioTracks: AudioTrack[];
  processed: boolean;
  /** Keys the page does not know are kept and written back. */
  [extra: string]: unknown;
}

/** One keystone note: a point marker, or a range when `endTime` is set. */
export interface Note {
  id: string;
  time: number;
  endTime?: number;
  text: string;
}

export interface TrackControl {
  volume: number;
  muted: boolean;
  solo: boolean;
}

export const DEFAULT_TRACK_CONTROL: TrackControl = Object.freeze({ volume: 1, muted: false, solo: false });

/** A moment expressed against one clip instead of the combined timeline. */
export interface ClipPoint {
  clipId: string;
  local: number;
}

export interface NoteAnchor {
  note: Note;
  start: ClipPoint | null;
  end: ClipPoint | null;
}

export interface Segment {
  start: number;
  end: number;
  text: string;
}

export interface ProbeResult {
  duration: number;
  width: number;
  height: number;
  fps: number;
  audio_tracks: AudioTrack[];
  clip_id: string;
}

export interface PipelineProgress {
  clip_id: string;
  stage: string;
  track: number;
  progress: number;
}

export interface TranscribeProgress {
  clip_id: string;
  track: number;
  progress: number;
}

export interface DownloadProgress {
  kind: string;
  downloaded: number;
  total: number;
}

export interface WhisperStatus {
  binary: string | null;
  models: string[];
  vc_runtime: boolean;
}

export interface FfmpegStatus {
  found: boolean;
  source: string | null;
}

export interface SupportInfo {
  version: string;
  os: string;
  arch: string;
  install_source: string;
}

export interface CrashLogInfo {
  dir: string;
  recent: string | null;
}

export interface ThumbInfo {
  interval: number;
  cols: number;
  rows: number;
  tile_w: number;
  tile_h: number;
  count: number;
  sheets: number;
}

/** The project file's content, in the order the page builds it. */
export interface ProjectFile {
  version: number;
  clips: Clip[];
  notes: Note[];
  beepTrack: number | null;
  trackNames: Record<string, string>;
}

export interface RelinkItem {
  clip: Clip;
  resolved: string | null;
}

export interface RelinkSession {
  path: string;
  data: ProjectFile;
  items: RelinkItem[];
}

export type SpeechModelId = string;
