// The combined timeline: every clip back to back in list order.
import type { Clip, ClipPoint, Note, NoteAnchor } from "./records";

export interface ClipHit {
  clip: Clip;
  index: number;
  offset: number;
  local: number;
}

// Start offsets per clip list. Lists are never changed in place, so the
// list's identity is a safe cache key; playback asks many times per second.
const startsCache = new WeakMap<readonly Clip[], Float64Array>();

/** starts[i] = sum of the durations before clip i; starts[n] = the total. */
function clipStarts(clips: readonly Clip[]): Float64Array {
  let starts = startsCache.get(clips);
  if (!starts) {
    starts = new Float64Array(clips.length + 1);
    for (let i = 0; i < clips.length; i++) starts[i + 1] = starts[i] + clips[i].duration;
    startsCache.set(clips, starts);
  }
  return starts;
}

export function totalDuration(clips: readonly Clip[]): number {
  return clipStarts(clips)[clips.length];
}

export function trackCount(clips: readonly Clip[]): number {
  let n = 0;
  for (const c of clips) n = Math.max(n, c.audioTracks.length);
  return n;
}

/** The sum of the durations of the clips before position i. */
export function clipOffset(clips: readonly Clip[], i: number): number {
  const starts = clipStarts(clips);
  const k = Math.max(0, Math.min(clips.length, Math.floor(i)));
  return starts[k];
}

/**
 * The clip under time t: the first clip with t < its end, else the last one.
 * A boundary belongs to the later clip; local time is clamped to the clip.
 */
export function clipAt(clips: readonly Clip[], t: number): ClipHit | null {
  const n = clips.length;
  if (n === 0) return null;
  const starts = clipStarts(clips);
  // First i with t < starts[i + 1].
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (t < starts[mid + 1]) hi = mid;
    else lo = mid + 1;
  }
  const clip = clips[lo];
  const offset = starts[lo];
  const local = Math.min(Math.max(t - offset, 0), clip.duration);
  return { clip, index: lo, offset, local };
}

function pointAt(clips: readonly Clip[], t: number): ClipPoint | null {
  const hit = clipAt(clips, t);
  return hit ? { clipId: hit.clip.id, local: hit.local } : null;
}

/** Each note against the clips it lies on, taken before the clip list changes. */
export function anchorNotes(state: { clips: readonly Clip[]; notes: readonly Note[] }): NoteAnchor[] {
  return state.notes.map((note) => ({
    note,
    start: pointAt(state.clips, note.time),
    end: note.endTime !== undefined ? pointAt(state.clips, note.endTime) : null,
  }));
}

/** Notes for a new clip list: they move with their clips; a removed clip takes its notes along. */
export function reanchorNotes(anchors: readonly NoteAnchor[], newClips: readonly Clip[]): Note[] {
  const offsets = new Map<string, number>();
  let run = 0;
  for (const c of newClips) {
    if (!offsets.has(c.id)) offsets.set(c.id, run);
    run += c.duration;
  }
  const out: Note[] = [];
  for (const a of anchors) {
    if (!a.start) continue;
    const startOffset = offsets.get(a.start.clipId);
    if (startOffset === undefined) continue;
    const time = startOffset + a.start.local;
    let endTime: number | undefined;
    if (a.end) {
      const endOffset = offsets.get(a.end.clipId);
      if (endOffset !== undefined) endTime = endOffset + a.end.local;
    }
    const { endTime: _dropped, ...rest } = a.note;
    const note: Note = { ...rest, time };
    if (endTime !== undefined && endTime > time) note.endTime = endTime;
    // Keep the record's key order: id, time, endTime, text.
    out.push(orderNote(note));
  }
  return out;
}

function orderNote(n: Note): Note {
  const { id, time, endTime, text, ...extra } = n as Note & Record<string, unknown>;
  const o: Record<string, unknown> = { id, time };
  if (endTime !== undefined) o.endTime = endTime;
  o.text = text;
  return Object.assign(o, extra) as unknown as Note;
}
