import { describe, expect, it } from "vitest";
import { formatTime } from "./formatTime";
import { newNoteId } from "./noteId";
import type { Note } from "./records";
import { clip } from "../testing/fixtures";
import { anchorNotes, clipAt, clipOffset, reanchorNotes, totalDuration, trackCount } from "./timeline";


const A = clip("a", 10);
const B = clip("b", 20);
const C = clip("c", 5);

describe("clipAt", () => {
  it.each([
    [0, "a", 0, 0],
    [9.5, "a", 0, 9.5],
    [10, "b", 10, 0], // a boundary belongs to the later clip
    [29.999, "b", 10, 19.999],
    [30, "c", 30, 0],
    [35, "c", 30, 5], // the very end: last clip, local = its duration
    [99, "c", 30, 5],
    [-3, "a", 0, 0],
  ])("t=%s -> %s at offset %s, local %s", (t, id, offset, local) => {
    const hit = clipAt([A, B, C], t)!;
    expect(hit.clip.id).toBe(id);
    expect(hit.offset).toBe(offset);
    expect(hit.local).toBeCloseTo(local, 9);
    expect(hit.index).toBe(["a", "b", "c"].indexOf(id));
  });

  it("is null without clips", () => {
    expect(clipAt([], 3)).toBeNull();
  });

  it("skips zero-length clips at a boundary", () => {
    const hit = clipAt([A, clip("z", 0), B], 10)!;
    expect(hit.clip.id).toBe("b");
    expect(hit.index).toBe(2);
  });

  it("stays right for many clips", () => {
    const many = Array.from({ length: 500 }, (_, i) => clip("c" + i, 1 + (i % 7)));
    let offset = 0;
    for (let i = 0; i < many.length; i++) {
      expect(clipAt(many, offset + 0.25)!.index).toBe(i);
      expect(clipOffset(many, i)).toBe(offset);
      offset += many[i].duration;
    }
    expect(totalDuration(many)).toBe(offset);
  });
});

describe("derived values", () => {
  it("sums durations and finds the widest clip", () => {
    const t2 = { index: 0, title: null, channels: 2, codec: "aac" };
    expect(totalDuration([])).toBe(0);
    expect(trackCount([])).toBe(0);
    expect(totalDuration([A, B, C])).toBe(35);
    expect(trackCount([A, clip("x", 1, { audioTracks: [t2, { ...t2, index: 1 }] })])).toBe(2);
    expect(clipOffset([A, B, C], 0)).toBe(0);
    expect(clipOffset([A, B, C], 2)).toBe(30);
  });
});

describe("formatTime", () => {
  it.each([
    [0, "0:00"],
    [59.999, "0:59"],
    [65.9, "1:05"],
    [3599.9, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [36000, "10:00:00"],
  ])("%s -> %s", (s, text) => {
    expect(formatTime(s)).toBe(text);
  });
});

describe("newNoteId", () => {
  it("differs for two ids in one millisecond", () => {
    const a = newNoteId(1700000000000);
    const b = newNoteId(1700000000000);
    expect(a).not.toBe(b);
    expect(a).toMatch(/^n[0-9a-z]+$/);
    expect(a.startsWith("n" + (1700000000000).toString(36))).toBe(true);
  });
});

describe("anchorNotes / reanchorNotes", () => {
  const notes: Note[] = [
    { id: "n1", time: 2, text: "in a" },
    { id: "n2", time: 12, endTime: 15, text: "range in b" },
    { id: "n3", time: 5, endTime: 20, text: "a into b" },
    { id: "n4", time: 31, endTime: 35, text: "to the end" },
  ];

  it("keeps each note at its moment of its clip after a reorder", () => {
    const anchors = anchorNotes({ clips: [A, B, C], notes });
    const out = reanchorNotes(anchors, [C, B, A]);
    // c now 0..5, b 5..25, a 25..35
    expect(out).toEqual([
      { id: "n1", time: 27, text: "in a" },
      { id: "n2", time: 7, endTime: 10, text: "range in b" },
      { id: "n3", time: 30, text: "a into b" }, // end now before the start: a point
      { id: "n4", time: 1, endTime: 5, text: "to the end" }, // end stays at c's end
    ]);
    expect(Object.keys(out[1])).toEqual(["id", "time", "endTime", "text"]);
  });

  it("drops the notes of a removed clip and the ends on it", () => {
    const anchors = anchorNotes({ clips: [A, B, C], notes });
    const out = reanchorNotes(anchors, [A, C]);
    expect(out).toEqual([
      { id: "n1", time: 2, text: "in a" },
      { id: "n3", time: 5, text: "a into b" },
      { id: "n4", time: 11, endTime: 15, text: "to the end" },
    ]);
    expect("endTime" in out[1]).toBe(false);
  });

  it("drops every note when the only clip goes, and notes without clips", () => {
    expect(reanchorNotes(anchorNotes({ clips: [A], notes }), [])).toEqual([]);
    const anchors = anchorNotes({ clips: [], notes });
    expect(anchors[0].start).toBeNull();
    expect(reanchorNotes(anchors, [A])).toEqual([]);
  });
});
