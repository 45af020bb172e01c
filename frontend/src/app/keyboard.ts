// The page's keyboard shortcuts. Keys match the key value, case-sensitively.
import { useAppStore } from "../store/appStore";
import { saveInBackground } from "../store/saveInBackground";

function ignoredTarget(t: EventTarget | null): boolean {
  return t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement;
}

export function onKeyDown(e: KeyboardEvent): void {
  if (ignoredTarget(e.target)) return;
  const st = useAppStore.getState();
  switch (e.key) {
    case " ":
      e.preventDefault();
      st.setPlaying(!st.playing);
      return;
    case "k":
      st.setPlaying(!st.playing);
      return;
    case "j":
      st.setRate(st.rate <= 0.25 ? 0.25 : st.rate / 2);
      return;
    case "l":
      st.setRate(st.rate >= 4 ? 4 : st.rate * 2);
      return;
    case "ArrowLeft":
      st.seek(st.currentTime - (e.shiftKey ? 1 : 5));
      return;
    case "ArrowRight":
      st.seek(st.currentTime + (e.shiftKey ? 1 : 5));
      return;
    case "m":
      e.preventDefault();
      st.addMarker();
      return;
    case "b":
      void st.jumpToNextBeep();
      return;
    case ",":
      st.stepFrame(-1);
      return;
    case ".":
      st.stepFrame(1);
      return;
    case "[":
      st.setMarkIn();
      return;
    case "]":
      e.preventDefault();
      st.setMarkOut();
      return;
    case "s":
      if (e.ctrlKey) {
        e.preventDefault();
        saveInBackground(useAppStore.getState);
      }
      return;
  }
}
