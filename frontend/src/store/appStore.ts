// The page's single store. Writes merge one level deep and notify
// subscribers synchronously; lists and maps are replaced, never changed in place.
import { create } from "zustand";
import { coreActions, derivedValues } from "./coreSlice";
import { projectActions } from "../projects/projectSlice";
import { statusActions } from "./statusSlice";
import { beepActions } from "./beepSlice";
import type { AppState, AppStore } from "./types";

export type { AppState, AppStore } from "./types";

export const DEFAULT_MODEL = "large-v3-turbo";

export function initialAppState(): AppState {
  return {
    projectPath: null,
    cacheDir: null,
    relink: null,
    trackNames: {},
    clips: [],
    notes: [],
    transcripts: {},
    currentTime: 0,
    playing: false,
    rate: 1,
    seekNonce: 0,
    seekTime: 0,
    trackCtrls: [],
    jobs: {},
    transcribeProgress: {},
    downloadProgress: null,
    whisper: null,
    ffmpeg: null,
    appVersion: "",
    model: DEFAULT_MODEL,
    markIn: null,
    selectedNoteId: null,
    beepTrack: null,
    setupOpen: false,
    aboutOpen: false,
    busy: null,
    error: null,
  };
}

export const useAppStore = create<AppStore>()((set, get) => ({
  ...initialAppState(),
  ...derivedValues(get),
  ...coreActions(set, get),
  ...projectActions(set, get),
  ...statusActions(set, get),
  ...beepActions(set, get),
}));

/** Puts every data field back to its default; actions stay. */
export function resetAppStore(): void {
  useAppStore.setState(initialAppState());
}
