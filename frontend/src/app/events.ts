// Back-end progress events and file drops, written into the store.
import type { DragDropEvent } from "../platform";
import { isVideoPath, VIDEO_EXTENSIONS } from "../store/media";
import { useAppStore } from "../store/appStore";
import type { DownloadProgress, PipelineProgress, TranscribeProgress } from "../store/records";

export const UNSUPPORTED_DROP_TEXT =
  "No supported video files in drop. Supported: " + VIDEO_EXTENSIONS.join(", ");

export function onPipelineProgress(p: PipelineProgress): void {
  const set = useAppStore.setState;
  if (p.stage === "done") {
    set((s) => {
      const { [p.clip_id]: _gone, ...jobs } = s.jobs;
      const clips = s.clips.some((c) => c.id === p.clip_id && !c.processed)
        ? s.clips.map((c) => (c.id === p.clip_id ? { ...c, processed: true } : c))
        : s.clips;
      return { jobs, clips };
    });
  } else if (p.stage === "wav") {
    // Transcription's audio extraction sends no "done"; an entry here would
    // show the clip as processing long after the transcription ended.
    return;
  } else {
    set((s) => ({ jobs: { ...s.jobs, [p.clip_id]: p } }));
  }
}

export function onTranscribeProgress(p: TranscribeProgress): void {
  useAppStore.setState((s) => ({
    transcribeProgress: { ...s.transcribeProgress, [p.clip_id + ":" + p.track]: p.progress },
  }));
}

export function onDownloadProgress(p: DownloadProgress): void {
  useAppStore.setState({ downloadProgress: p });
}

/** Video paths of a drop, in drop order; the extension test ignores case. */
export function videoPathsOf(paths: readonly string[]): string[] {
  return paths.filter(isVideoPath);
}

export function onDragDrop(e: DragDropEvent, setDragging: (b: boolean) => void): void {
  switch (e.type) {
    case "over":
      setDragging(true);
      return;
    case "drop": {
      setDragging(false);
      const videos = videoPathsOf(e.paths);
      const st = useAppStore.getState();
      if (videos.length > 0) void st.importPaths(videos).catch(() => {});
      else if (e.paths.length > 0) st.setError(UNSUPPORTED_DROP_TEXT);
      return;
    }
    case "enter":
    case "leave":
      setDragging(false);
      return;
  }
}

/** Right clicks in editable places keep the web view's menu; others show none. */
export function onContextMenu(e: MouseEvent): void {
  const t = e.target;
  if (t instanceof Element && t.closest('input, textarea, [contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]'))
    return;
  if (t instanceof HTMLElement && t.isContentEditable) return;
  e.preventDefault();
}
