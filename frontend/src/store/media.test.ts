import { describe, expect, it } from "vitest";
import { isVideoPath, thumbIndexPath, thumbSheetPath, trackAudioPath, trackPeaksPath, VIDEO_EXTENSIONS } from "./media";

describe("cache paths", () => {
  it("joins with the platform separator", () => {
    expect(trackAudioPath("/c/p", "id1", 2)).toBe("/c/p/id1/track_2.ogg");
    expect(trackPeaksPath("/c/p", "id1", 0)).toBe("/c/p/id1/track_0.peaks");
    expect(thumbIndexPath("/c/p/", "id1")).toBe("/c/p/id1/thumbs.json");
  });

  it.each([
    [0, "thumbs_001.jpg"],
    [9, "thumbs_010.jpg"],
    [998, "thumbs_999.jpg"],
    [999, "thumbs_1000.jpg"],
  ])("sheet %s -> %s", (sheet, file) => {
    expect(thumbSheetPath("/c", "x", sheet)).toBe("/c/x/" + file);
  });
});

describe("video extensions", () => {
  it("lists them in order", () => {
    expect(VIDEO_EXTENSIONS.join(", ")).toBe("mp4, mkv, mov, webm, avi, ts, m4v, flv");
  });
  it.each([
    ["/a/A.MP4", true],
    ["/a/b.Mkv", true],
    ["/a/notes.txt", false],
    ["/a/noext", false],
    ["/a.mp4/noext", false],
    ["/a/clip.ts", true],
  ])("%s -> %s", (p, ok) => {
    expect(isVideoPath(p)).toBe(ok);
  });
});
