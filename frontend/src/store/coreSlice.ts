// Playhead, rate, mixing, notes, track names, beep track and dialog flags.
import { DEFAULT_TRACK_CONTROL, type Note } from "./records";
import { newNoteId } from "./noteId";
import { saveInBackground } from "./saveInBackground";
import { clipAt, clipOffset, totalDuration, trackCount } from "./timeline";
import type { CoreActions, DerivedValues, GetState, SetState } from "./types";

const MIN_RATE = 0.25;
const MAX_RATE = 4;
const FALLBACK_FPS = 30;


export function derivedValues(get: GetState): DerivedValues {
  return {
    totalDuration: () => totalDuration(get().clips),
    trackCount: () => trackCount(get().clips),
    clipOffset: (i) => clipOffset(get().clips, i),
    clipAt: (t) => clipAt(get().clips, t),
  };
}

export function coreActions(set: SetState, get: GetState): CoreActions {
  return {
    seek(t) {
      const total = get().totalDuration();
      const target = Math.min(Math.max(Number.isFinite(t) ? t : 0, 0), total);
      set((s) => ({ seekTime: target, currentTime: target, seekNonce: s.seekNonce + 1 }));
    },

    stepFrame(n) {
      get().setPlaying(false);
      const s = get();
      const fps = s.clipAt(s.currentTime)?.clip.fps;
      s.seek(s.currentTime + n / (fps && fps > 0 ? fps : FALLBACK_FPS));
    },

    setPlaying(b) {
      set({ playing: b });
    },

    setRate(r) {
      set({ rate: Math.min(Math.max(r, MIN_RATE), MAX_RATE) });
    },

    setTime(t) {
      set({ currentTime: t });
    },

    setTrackCtrl(track, changes) {
      set((s) => {
        const ctrls = s.trackCtrls.slice();
        while (ctrls.length <= track) ctrls.push({ ...DEFAULT_TRACK_CONTROL });
        ctrls[track] = { ...ctrls[track], ...changes };
        return { trackCtrls: ctrls };
      });
    },

    addMarker(text) {
      const note: Note = { id: newNoteId(), time: get().currentTime, text: text ?? "" };
      set((s) => ({ notes: [...s.notes, note], selectedNoteId: note.id }));
      saveInBackground(get);
    },

    setMarkIn() {
      set((s) => ({ markIn: s.currentTime }));
    },

    setMarkOut() {
      const { markIn, currentTime } = get();
      if (markIn === null) return;
      const note: Note = {
        id: newNoteId(),
        time: Math.min(markIn, currentTime),
        endTime: Math.max(markIn, currentTime),
        text: "",
      };
      set((s) => ({ notes: [...s.notes, note], markIn: null, selectedNoteId: note.id }));
      saveInBackground(get);
    },

    updateNote(id, changes) {
      set((s) => ({ notes: s.notes.map((n) => (n.id === id ? { ...n, ...changes } : n)) }));
      saveInBackground(get);
    },

    deleteNote(id) {
      set((s) => ({
        notes: s.notes.filter((n) => n.id !== id),
        selectedNoteId: s.selectedNoteId === id ? null : s.selectedNoteId,
      }));
      saveInBackground(get);
    },

    setTrackName(track, name) {
      const trimmed = name.trim();
      set((s) => {
        const names = { ...s.trackNames };
        if (trimmed === "") delete names[String(track)];
        else names[String(track)] = trimmed;
        return { trackNames: names };
      });
      saveInBackground(get);
    },

    setBeepTrack(track) {
      set({ beepTrack: track });
      saveInBackground(get);
    },

    setModel(id) {
      set({ model: id });
    },

    setSetupOpen(b) {
      set({ setupOpen: b });
    },

    setAboutOpen(b) {
      set({ aboutOpen: b });
    },

    setError(text) {
      set({ error: text });
    },
  };
}
