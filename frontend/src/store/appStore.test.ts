import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../backend/client", () => ({
  save_project: vi.fn(async () => null),
  whisper_status: vi.fn(),
  ffmpeg_status: vi.fn(),
}));

import * as client from "../backend/client";
import { resetAppStore, useAppStore } from "./appStore";
import { clip } from "../testing/fixtures";

const st = () => useAppStore.getState();
const save = vi.mocked(client.save_project);

beforeEach(() => {
  resetAppStore();
  save.mockClear();
});

function withClips() {
  useAppStore.setState({ clips: [clip("a", 10, { fps: 0 }), clip("b", 20, { fps: 25 })] });
}

describe("store contract", () => {
  it("shows a write at once and notifies synchronously", () => {
    const seen: number[] = [];
    const unsub = useAppStore.subscribe((s) => seen.push(s.currentTime));
    st().setTime(4);
    expect(st().currentTime).toBe(4);
    expect(seen).toEqual([4]);
    unsub();
  });

  it("starts from the defaults", () => {
    const s = st();
    expect(s.model).toBe("large-v3-turbo");
    expect(s.rate).toBe(1);
    expect(s.appVersion).toBe("");
    expect(s.projectPath).toBeNull();
    expect(s.trackCtrls).toEqual([]);
  });
});

describe("seek", () => {
  it.each([
    [-3, 0],
    [12.5, 12.5],
    [30, 30],
    [99, 30],
  ])("seek(%s) -> %s", (t, want) => {
    withClips();
    st().seek(t);
    expect(st().currentTime).toBe(want);
    expect(st().seekTime).toBe(want);
    expect(st().seekNonce).toBe(1);
  });

  it("gives 0 without clips and raises the nonce every time", () => {
    st().seek(5);
    st().seek(5);
    expect(st().currentTime).toBe(0);
    expect(st().seekNonce).toBe(2);
  });
});

describe("stepFrame", () => {
  it("uses 30 fps when the clip says 0, and stops playback", () => {
    withClips();
    st().setPlaying(true);
    st().stepFrame(1);
    expect(st().playing).toBe(false);
    expect(st().currentTime).toBeCloseTo(1 / 30, 12);
  });

  it("uses the fps of the clip under the playhead", () => {
    withClips();
    st().seek(15);
    st().stepFrame(-1);
    expect(st().currentTime).toBeCloseTo(15 - 1 / 25, 12);
  });

  it("seeks to 0 with no clips", () => {
    st().stepFrame(1);
    expect(st().currentTime).toBe(0);
    expect(st().seekNonce).toBe(1);
  });
});

describe("setRate", () => {
  it.each([
    [8, 4],
    [0.1, 0.25],
    [1.5, 1.5],
  ])("setRate(%s) -> %s", (r, want) => {
    st().setRate(r);
    expect(st().rate).toBe(want);
  });
});

describe("setTrackCtrl", () => {
  it("grows the list with defaults and stores a new one", () => {
    const before = st().trackCtrls;
    st().setTrackCtrl(3, { muted: true });
    const ctrls = st().trackCtrls;
    expect(ctrls).not.toBe(before);
    expect(ctrls).toEqual([
      { volume: 1, muted: false, solo: false },
      { volume: 1, muted: false, solo: false },
      { volume: 1, muted: false, solo: false },
      { volume: 1, muted: true, solo: false },
    ]);
    st().setTrackCtrl(0, { volume: 0.5 });
    expect(st().trackCtrls[0]).toEqual({ volume: 0.5, muted: false, solo: false });
    expect(st().trackCtrls[3]).toBe(ctrls[3]);
  });
});

describe("notes", () => {
  it("adds a marker at the playhead, selects it and saves", () => {
    useAppStore.setState({ projectPath: "/p/x.nbproj" });
    withClips();
    st().seek(7);
    st().addMarker();
    const [n] = st().notes;
    expect(n).toMatchObject({ time: 7, text: "" });
    expect("endTime" in n).toBe(false);
    expect(st().selectedNoteId).toBe(n.id);
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0][1].notes).toEqual([n]);
  });

  it("does nothing on mark-out without a mark-in", () => {
    st().setMarkOut();
    expect(st().notes).toEqual([]);
  });

  it.each([
    [4, 9, 4, 9],
    [9, 4, 4, 9],
    [6, 6, 6, 6],
  ])("mark-in %s, playhead %s -> range %s..%s", (markAt, outAt, time, endTime) => {
    withClips();
    st().seek(markAt);
    st().setMarkIn();
    st().seek(outAt);
    st().setMarkOut();
    expect(st().notes).toEqual([{ id: st().selectedNoteId, time, endTime, text: "" }]);
    expect(st().markIn).toBeNull();
  });

  it("updates one note and deletes with the selection", () => {
    st().addMarker("one");
    st().addMarker("two");
    const [a, b] = st().notes;
    st().updateNote(a.id, { text: "changed" });
    expect(st().notes[0].text).toBe("changed");
    expect(st().notes[1]).toBe(b);
    st().deleteNote(b.id);
    expect(st().notes.map((n) => n.id)).toEqual([a.id]);
    expect(st().selectedNoteId).toBeNull();
  });
});

describe("setTrackName", () => {
  it("trims, and removes the name when blank", () => {
    st().setTrackName(2, "  Host  ");
    expect(st().trackNames).toEqual({ "2": "Host" });
    st().setTrackName(2, "   ");
    expect(st().trackNames).toEqual({});
  });
});

describe("saveProject", () => {
  it("stores nothing without a project and the five keys with one", async () => {
    await st().saveProject();
    expect(save).not.toHaveBeenCalled();
    useAppStore.setState({ projectPath: "/p/x.nbproj", beepTrack: 1 });
    await st().saveProject();
    expect(save).toHaveBeenCalledWith("/p/x.nbproj", {
      version: 1,
      clips: [],
      notes: [],
      beepTrack: 1,
      trackNames: {},
    });
    expect(Object.keys(save.mock.calls[0][1])).toEqual(["version", "clips", "notes", "beepTrack", "trackNames"]);
  });
});
