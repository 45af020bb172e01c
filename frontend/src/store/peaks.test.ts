import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", async (orig) => ({
  ...(await orig<typeof import("../platform")>()),
  assetUrl: (p: string) => "http://asset.test/" + encodeURIComponent(p),
}));

import { cachedPeaks, loadPeaks, MISS_RETRY_MS, PEAKS_PER_SECOND, resetPeaksCacheForTests } from "./peaks";

const fetchMock = vi.fn();

beforeEach(() => {
  resetPeaksCacheForTests();
  fetchMock.mockReset();
  vi.stubGlobal("fetch", fetchMock);
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("loadPeaks", () => {
  it("shares one request, keeps signed bytes and never fetches again", async () => {
    const d = deferred<Response>();
    fetchMock.mockReturnValueOnce(d.promise);
    const p1 = loadPeaks("/cache", "c1", 0);
    const p2 = loadPeaks("/cache", "c1", 0);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock.mock.calls[0][0]).toBe("http://asset.test/" + encodeURIComponent("/cache/c1/track_0.peaks"));
    expect(cachedPeaks("c1", 0)).toBeNull();
    d.resolve(new Response(new Uint8Array([0x80, 0x7f, 0xff, 1])));
    const [a, b] = await Promise.all([p1, p2]);
    expect(a).toBe(b);
    expect(Array.from(a!)).toEqual([-128, 127, -1, 1]);
    expect(a).toBeInstanceOf(Int8Array);
    expect(cachedPeaks("c1", 0)).toBe(a);
    expect(await loadPeaks("/other", "c1", 0)).toBe(a);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it("remembers a miss for 2.5 s, then asks again", async () => {
    fetchMock.mockResolvedValue(new Response("", { status: 404 }));
    expect(await loadPeaks("/cache", "c2", 1)).toBeNull();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(MISS_RETRY_MS - 1);
    expect(await loadPeaks("/cache", "c2", 1)).toBeNull();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    fetchMock.mockResolvedValue(new Response(new Uint8Array([5, 6])));
    expect(Array.from((await loadPeaks("/cache", "c2", 1))!)).toEqual([5, 6]);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it("turns a failed fetch into a miss without an error", async () => {
    fetchMock.mockRejectedValue(new TypeError("Failed to fetch"));
    await expect(loadPeaks("/cache", "c3", 0)).resolves.toBeNull();
    expect(cachedPeaks("c3", 0)).toBeNull();
    expect(PEAKS_PER_SECOND).toBe(25);
  });
});
