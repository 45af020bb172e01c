// What the page starts once when App is first shown; the returned function
// removes every subscription and handler again.
import { support_info } from "../backend/client";
import { listen, onDragDropEvent, type UnlistenFn } from "../platform";
import { useAppStore } from "../store/appStore";
import type { DownloadProgress, PipelineProgress, TranscribeProgress } from "../store/records";
import { onContextMenu, onDownloadProgress, onDragDrop, onPipelineProgress, onTranscribeProgress } from "./events";
import { onKeyDown } from "./keyboard";
import { checkForUpdate } from "./updateCheck";

export function startUp(setDragging: (b: boolean) => void): () => void {
  let stopped = false;
  const cleanups: (() => void)[] = [];
  // A subscription may be granted after teardown: drop it at once then.
  const keep = (sub: Promise<UnlistenFn>, what: string) => {
    sub.then(
      (unlisten) => (stopped ? unlisten() : cleanups.push(unlisten)),
      (e) => console.warn(`subscribing to ${what} failed:`, e),
    );
  };
  const st = useAppStore.getState();

  void checkForUpdate();

  keep(onDragDropEvent((e) => onDragDrop(e, setDragging)), "file drops");

  window.addEventListener("contextmenu", onContextMenu);
  cleanups.push(() => window.removeEventListener("contextmenu", onContextMenu));

  keep(listen<PipelineProgress>("pipeline_progress", (e) => onPipelineProgress(e.payload)), "pipeline_progress");
  keep(listen<TranscribeProgress>("transcribe_progress", (e) => onTranscribeProgress(e.payload)), "transcribe_progress");
  keep(listen<DownloadProgress>("download_progress", (e) => onDownloadProgress(e.payload)), "download_progress");

  void st.refreshWhisper();
  support_info().then(
    (info) => useAppStore.setState({ appVersion: info.version }),
    () => {},
  );
  void st.refreshFfmpeg().then(() => {
    if (stopped) return;
    const ffmpeg = useAppStore.getState().ffmpeg;
    if (!ffmpeg || !ffmpeg.found) useAppStore.getState().setSetupOpen(true);
  });

  window.addEventListener("keydown", onKeyDown);
  cleanups.push(() => window.removeEventListener("keydown", onKeyDown));

  return () => {
    stopped = true;
    for (const c of cleanups.splice(0)) c();
  };
}
