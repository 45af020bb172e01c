import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetAppStore, useAppStore } from "../store/appStore";
import { clip } from "../testing/fixtures";
import { onKeyDown } from "./keyboard";

const st = () => useAppStore.getState();
const save = vi.fn(async () => {});
const beep = vi.fn(async () => {});

beforeEach(() => {
  resetAppStore();
  save.mockClear();
  beep.mockClear();
  useAppStore.setState({ clips: [clip("a", 100, { fps: 25 })], saveProject: save, jumpToNextBeep: beep });
});

function press(key: string, mods: { shiftKey?: boolean; ctrlKey?: boolean } = {}, target: EventTarget = window) {
  const e = new KeyboardEvent("keydown", { key, cancelable: true, ...mods });
  Object.defineProperty(e, "target", { value: target });
  onKeyDown(e);
  return e;
}

type Case = [string, string, { shiftKey?: boolean; ctrlKey?: boolean }, Partial<{ playing: boolean; rate: number; time: number }>, Partial<{ playing: boolean; rate: number; time: number; notes: number; markIn: number | null; saves: number; beeps: number }>, boolean];

const cases: Case[] = [
  ["space toggles", " ", {}, {}, { playing: true }, true],
  ["k toggles", "k", {}, { playing: true }, { playing: false }, false],
  ["Ctrl+k toggles", "k", { ctrlKey: true }, {}, { playing: true }, false],
  ["K does nothing", "K", { shiftKey: true }, {}, { playing: false }, false],
  ["j halves", "j", {}, { rate: 2 }, { rate: 1 }, false],
  ["j at 0.25 keeps it", "j", {}, { rate: 0.25 }, { rate: 0.25 }, false],
  ["j at 0.3 clamps", "j", {}, { rate: 0.3 }, { rate: 0.25 }, false],
  ["l at 3 clamps", "l", {}, { rate: 3 }, { rate: 4 }, false],
  ["l at 4 keeps it", "l", {}, { rate: 4 }, { rate: 4 }, false],
  ["left 5 s", "ArrowLeft", {}, { time: 20 }, { time: 15 }, false],
  ["shift-left 1 s to 0", "ArrowLeft", { shiftKey: true }, { time: 0.5 }, { time: 0 }, false],
  ["right 5 s", "ArrowRight", {}, { time: 20 }, { time: 25 }, false],
  ["shift-right 1 s", "ArrowRight", { shiftKey: true }, { time: 20 }, { time: 21 }, false],
  ["m marks", "m", {}, { time: 3 }, { notes: 1 }, true],
  ["b jumps", "b", {}, {}, { beeps: 1 }, false],
  ["comma steps back", ",", {}, { time: 1, playing: true }, { time: 1 - 1 / 25, playing: false }, false],
  ["period steps on", ".", {}, { time: 1 }, { time: 1 + 1 / 25 }, false],
  ["[ marks in", "[", {}, { time: 7 }, { markIn: 7 }, false],
  ["] without mark-in", "]", {}, {}, { notes: 0 }, true],
  ["Ctrl+s saves", "s", { ctrlKey: true }, {}, { saves: 1 }, true],
  ["s alone nothing", "s", {}, {}, { saves: 0 }, false],
  ["Ctrl+Shift+S nothing", "S", { ctrlKey: true, shiftKey: true }, {}, { saves: 0 }, false],
];

describe("keyboard", () => {
  it.each(cases)("%s", (_name, key, mods, given, want, prevented) => {
    if (given.time !== undefined) st().seek(given.time);
    useAppStore.setState({ playing: given.playing ?? false, rate: given.rate ?? 1 });
    const e = press(key, mods);
    expect(e.defaultPrevented).toBe(prevented);
    const s = st();
    if (want.playing !== undefined) expect(s.playing).toBe(want.playing);
    if (want.rate !== undefined) expect(s.rate).toBe(want.rate);
    if (want.time !== undefined) expect(s.currentTime).toBeCloseTo(want.time, 9);
    if (want.notes !== undefined) expect(s.notes).toHaveLength(want.notes);
    if (want.markIn !== undefined) expect(s.markIn).toBe(want.markIn);
    if (want.saves !== undefined) expect(save).toHaveBeenCalledTimes(want.saves);
    if (want.beeps !== undefined) expect(beep).toHaveBeenCalledTimes(want.beeps);
  });

  it.each(["input", "textarea", "select"])("ignores keys typed into a %s", (tag) => {
    const el = document.createElement(tag);
    const e = press(" ", {}, el);
    expect(e.defaultPrevented).toBe(false);
    expect(st().playing).toBe(false);
  });

  it("handles keys in other editable elements", () => {
    const el = document.createElement("div");
    el.contentEditable = "true";
    press("k", {}, el);
    expect(st().playing).toBe(true);
  });

  it("shows a failed Ctrl+S save", async () => {
    save.mockRejectedValueOnce("Permission denied (os error 13)");
    press("s", { ctrlKey: true });
    await Promise.resolve();
    await Promise.resolve();
    expect(st().error).toBe("Saving the project failed: Permission denied (os error 13)");
  });

  it("] after [ stores the range in time order", () => {
    st().seek(9);
    press("[");
    st().seek(4);
    press("]");
    expect(st().notes[0]).toMatchObject({ time: 4, endTime: 9 });
  });
});
