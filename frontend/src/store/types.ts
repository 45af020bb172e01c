import type { StoreApi } from "zustand";
import type {
  Clip,
  DownloadProgress,
  FfmpegStatus,
  Note,
  PipelineProgress,
  RelinkSession,
  Segment,
  TrackControl,
  WhisperStatus,
} from "./records";
import type { ClipHit } from "./timeline";

export interface AppState {
  projectPath: string | null;
  cacheDir: string | null;
  relink: RelinkSession | null;
  /** Custom track names keyed by the track index as decimal text. */
  trackNames: Record<string, string>;
  clips: Clip[];
  notes: Note[];
  /** clip id -> track index -> segments; never saved by the page. */
  transcripts: Record<string, Record<number, Segment[]>>;
  currentTime: number;
  playing: boolean;
  rate: number;
  seekNonce: number;
  seekTime: number;
  trackCtrls: TrackControl[];
  jobs: Record<string, PipelineProgress>;
  /** "clipId:track" -> fraction. */
  transcribeProgress: Record<string, number>;
  downloadProgress: DownloadProgress | null;
  whisper: WhisperStatus | null;
  ffmpeg: FfmpegStatus | null;
  appVersion: string;
  model: string;
  markIn: number | null;
  selectedNoteId: string | null;
  beepTrack: number | null;
  setupOpen: boolean;
  aboutOpen: boolean;
  busy: string | null;
  error: string | null;
}

export interface DerivedValues {
  totalDuration(): number;
  trackCount(): number;
  clipOffset(i: number): number;
  clipAt(t: number): ClipHit | null;
}

export interface CoreActions {
  seek(t: number): void;
  stepFrame(n: number): void;
  setPlaying(b: boolean): void;
  setRate(r: number): void;
  setTime(t: number): void;
  setTrackCtrl(track: number, changes: Partial<TrackControl>): void;
  addMarker(text?: string): void;
  setMarkIn(): void;
  setMarkOut(): void;
  updateNote(id: string, changes: Partial<Omit<Note, "id">>): void;
  deleteNote(id: string): void;
  setTrackName(track: number, name: string): void;
  setBeepTrack(track: number | null): void;
  setModel(id: string): void;
  setSetupOpen(b: boolean): void;
  setAboutOpen(b: boolean): void;
  setError(text: string | null): void;
}

export interface ProjectActions {
  newProject(): Promise<void>;
  openProject(): Promise<void>;
  /** Stores the project when one is open; rejects with the command's error text. */
  saveProject(): Promise<void>;
  importAsEditor(): Promise<void>;
  relinkAutoFolder(): Promise<void>;
  relinkManual(clipId: string): Promise<void>;
  finishRelink(): Promise<void>;
  cancelRelink(): void;
  importVideos(): Promise<void>;
  importPaths(paths: string[]): Promise<void>;
  removeClip(id: string): void;
  moveClip(id: string, delta: number): void;
}

export interface StatusActions {
  refreshWhisper(): Promise<void>;
  refreshFfmpeg(): Promise<void>;
}

export interface BeepActions {
  jumpToNextBeep(): Promise<void>;
}

export type AppStore = AppState & DerivedValues & CoreActions & ProjectActions & StatusActions & BeepActions;

export type SetState = StoreApi<AppStore>["setState"];
export type GetState = StoreApi<AppStore>["getState"];
