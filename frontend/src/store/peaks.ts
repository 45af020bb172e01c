// Waveform peaks per clip track, kept for the page's life. A miss (the file
// is usually still being written) is asked for again at most every 2.5 s.
import { assetUrl } from "../platform";
import { trackPeaksPath } from "./media";

export const PEAKS_PER_SECOND = 25;
export const MISS_RETRY_MS = 2500;

type Entry = Int8Array | { missAt: number };

const cache = new Map<string, Entry>();
const inFlight = new Map<string, Promise<Int8Array | null>>();

function key(clipId: string, track: number): string {
  return clipId + ":" + track;
}

export function cachedPeaks(clipId: string, track: number): Int8Array | null {
  const e = cache.get(key(clipId, track));
  return e instanceof Int8Array ? e : null;
}

export function loadPeaks(cacheDir: string, clipId: string, track: number): Promise<Int8Array | null> {
  const k = key(clipId, track);
  const e = cache.get(k);
  if (e instanceof Int8Array) return Promise.resolve(e);
  if (e && Date.now() - e.missAt < MISS_RETRY_MS) return Promise.resolve(null);
  const pending = inFlight.get(k);
  if (pending) return pending;

  const request = (async (): Promise<Int8Array | null> => {
    try {
      const res = await fetch(assetUrl(trackPeaksPath(cacheDir, clipId, track)));
      if (!res.ok) throw new Error(`status ${res.status}`);
      const bytes = new Int8Array(await res.arrayBuffer());
      cache.set(k, bytes);
      return bytes;
    } catch {
      cache.set(k, { missAt: Date.now() });
      return null;
    }
  })().finally(() => inFlight.delete(k)); // runs after the set below, even on a synchronous failure
  inFlight.set(k, request);
  return request;
}

/** Forgets everything; for tests only. */
export function resetPeaksCacheForTests(): void {
  cache.clear();
  inFlight.clear();
}
