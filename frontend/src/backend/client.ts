// One function per back-end command, named as the command, sending exactly
// the command's keys. No handling of its own: a failure rejects with the
// command's error text and every caller decides what to show.
import { invoke } from "../platform";
import type {
  CrashLogInfo,
  FfmpegStatus,
  ProbeResult,
  ProjectFile,
  Segment,
  SupportInfo,
  WhisperStatus,
} from "../store/records";

export function probe_video(path: string): Promise<ProbeResult> {
  return invoke("probe_video", { path });
}

export function process_clip(
  cacheDir: string,
  path: string,
  clipId: string,
  duration: number,
  audioTrackCount: number,
): Promise<null> {
  return invoke("process_clip", { cacheDir, path, clipId, duration, audioTrackCount });
}

export function save_project(path: string, data: ProjectFile): Promise<null> {
  return invoke("save_project", { path, data });
}

/** The stored value as it is; the caller checks its shape. */
export function load_project(path: string): Promise<unknown> {
  return invoke("load_project", { path });
}

export function cache_dir_for_project(path: string): Promise<string> {
  return invoke("cache_dir_for_project", { path });
}

export function file_exists(path: string): Promise<boolean> {
  return invoke("file_exists", { path });
}

export function write_text_file(path: string, contents: string): Promise<null> {
  return invoke("write_text_file", { path, contents });
}

export function write_binary_file(path: string, contents: number[]): Promise<null> {
  return invoke("write_binary_file", { path, contents });
}

export function data_dir(): Promise<string> {
  return invoke("data_dir", {});
}

export function ffmpeg_status(): Promise<FfmpegStatus> {
  return invoke("ffmpeg_status", {});
}

export function setup_ffmpeg(): Promise<unknown> {
  return invoke("setup_ffmpeg", {});
}

export function whisper_status(): Promise<WhisperStatus> {
  return invoke("whisper_status", {});
}

export function setup_whisper_binary(): Promise<unknown> {
  return invoke("setup_whisper_binary", {});
}

export function install_vc_redist(): Promise<null> {
  return invoke("install_vc_redist", {});
}

export function support_info(): Promise<SupportInfo> {
  return invoke("support_info", {});
}

export function crash_log_info(): Promise<CrashLogInfo> {
  return invoke("crash_log_info", {});
}

export function open_logs_dir(): Promise<null> {
  return invoke("open_logs_dir", {});
}

export function download_model(model: string): Promise<unknown> {
  return invoke("download_model", { model });
}

/** The page offers no language choice: `language` is always null. */
export function transcribe_track(
  cacheDir: string,
  path: string,
  clipId: string,
  track: number,
  duration: number,
  model: string,
): Promise<Segment[]> {
  return invoke("transcribe_track", { cacheDir, path, clipId, track, duration, model, language: null });
}

export function load_transcript(cacheDir: string, clipId: string, track: number): Promise<Segment[] | null> {
  return invoke("load_transcript", { cacheDir, clipId, track });
}

export function is_store_build(): Promise<boolean> {
  return invoke("is_store_build", {});
}
