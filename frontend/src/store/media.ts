// Where the page finds a clip's cache files, and which files it takes as video.
import { joinPath } from "../platform";

export const VIDEO_EXTENSIONS = ["mp4", "mkv", "mov", "webm", "avi", "ts", "m4v", "flv"] as const;

function clipFile(cacheDir: string, clipId: string, file: string): string {
  return joinPath(joinPath(cacheDir, clipId), file);
}

export function trackAudioPath(cacheDir: string, clipId: string, n: number): string {
  return clipFile(cacheDir, clipId, `track_${n}.ogg`);
}

export function trackPeaksPath(cacheDir: string, clipId: string, n: number): string {
  return clipFile(cacheDir, clipId, `track_${n}.peaks`);
}

export function thumbIndexPath(cacheDir: string, clipId: string): string {
  return clipFile(cacheDir, clipId, "thumbs.json");
}

/** Sheet 0 is thumbs_001.jpg; numbers grow past three digits when they must. */
export function thumbSheetPath(cacheDir: string, clipId: string, sheet: number): string {
  return clipFile(cacheDir, clipId, `thumbs_${String(sheet + 1).padStart(3, "0")}.jpg`);
}

/** The text after the last "." of the whole path, lower-cased ("" without one). */
export function pathExtension(path: string): string {
  const i = path.lastIndexOf(".");
  return i < 0 ? "" : path.slice(i + 1).toLowerCase();
}

export function isVideoPath(path: string): boolean {
  return (VIDEO_EXTENSIONS as readonly string[]).includes(pathExtension(path));
}
