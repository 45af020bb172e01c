import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetAppStore, useAppStore } from "../store/appStore";
import { clip } from "../testing/fixtures";
import { onContextMenu, onDragDrop, onPipelineProgress, onTranscribeProgress, onDownloadProgress, UNSUPPORTED_DROP_TEXT } from "./events";

const st = () => useAppStore.getState();
let importPaths: ReturnType<typeof vi.fn>;

beforeEach(() => {
  resetAppStore();
  importPaths = vi.fn(async () => {});
  useAppStore.setState({ importPaths });
});

describe("drops", () => {
  it.each([
    [["/v/A.MP4", "/v/notes.txt"], ["/v/A.MP4"], null],
    [["/v/b.mkv", "/v/a.webm", "/v/c.FLV"], ["/v/b.mkv", "/v/a.webm", "/v/c.FLV"], null],
    [["/v/notes.txt"], null, UNSUPPORTED_DROP_TEXT],
    [["/v/README"], null, UNSUPPORTED_DROP_TEXT],
    [[], null, null],
  ])("%j imports %j, says %j", (paths, imported, message) => {
    const setDragging = vi.fn();
    onDragDrop({ type: "drop", paths }, setDragging);
    expect(setDragging).toHaveBeenCalledWith(false);
    if (imported) expect(importPaths).toHaveBeenCalledWith(imported);
    else expect(importPaths).not.toHaveBeenCalled();
    expect(st().error).toBe(message);
  });

  it("shows the overlay only while dragging over", () => {
    const flags: boolean[] = [];
    const set = (b: boolean) => flags.push(b);
    onDragDrop({ type: "over" }, set);
    onDragDrop({ type: "leave" }, set);
    onDragDrop({ type: "over" }, set);
    onDragDrop({ type: "enter", paths: ["/x.mp4"] }, set);
    expect(flags).toEqual([true, false, true, false]);
  });

  it("names every extension in the message", () => {
    expect(UNSUPPORTED_DROP_TEXT).toBe("No supported video files in drop. Supported: mp4, mkv, mov, webm, avi, ts, m4v, flv");
  });
});

describe("progress events", () => {
  it("keeps the latest stage per clip and clears it on done", () => {
    useAppStore.setState({ clips: [clip("a", 5), clip("b", 5)] });
    onPipelineProgress({ clip_id: "a", stage: "audio", track: 0, progress: 0.5 });
    onPipelineProgress({ clip_id: "a", stage: "peaks", track: 1, progress: 0.2 });
    onPipelineProgress({ clip_id: "b", stage: "thumbnails", track: -1, progress: 0.1 });
    expect(st().jobs.a).toEqual({ clip_id: "a", stage: "peaks", track: 1, progress: 0.2 });
    const before = st().clips;
    onPipelineProgress({ clip_id: "a", stage: "done", track: -1, progress: 1 });
    expect(Object.keys(st().jobs)).toEqual(["b"]);
    expect(st().clips.map((c) => c.processed)).toEqual([true, false]);
    expect(st().clips).not.toBe(before);
    expect(st().clips[1]).toBe(before[1]);
  });

  it("leaves transcription's audio extraction out of the processing jobs", () => {
    onPipelineProgress({ clip_id: "a", stage: "wav", track: 0, progress: 1 });
    expect(st().jobs).toEqual({});
  });

  it("a done for an unknown clip only clears its job", () => {
    onPipelineProgress({ clip_id: "x", stage: "audio", track: 0, progress: 0 });
    onPipelineProgress({ clip_id: "x", stage: "done", track: -1, progress: 1 });
    expect(st().jobs).toEqual({});
    expect(st().clips).toEqual([]);
  });

  it("stores transcription and download progress", () => {
    onTranscribeProgress({ clip_id: "a", track: 2, progress: 0.25 });
    onTranscribeProgress({ clip_id: "a", track: 0, progress: 0.5 });
    expect(st().transcribeProgress).toEqual({ "a:2": 0.25, "a:0": 0.5 });
    onDownloadProgress({ kind: "model", downloaded: 10, total: 100 });
    expect(st().downloadProgress).toEqual({ kind: "model", downloaded: 10, total: 100 });
  });
});

describe("context menu", () => {
  it.each([
    ["<input>", false],
    ["<textarea></textarea>", false],
    ['<div contenteditable="true"><b>x</b></div>', false],
    ["<div><span>x</span></div>", true],
  ])("%s prevented: %s", (html, prevented) => {
    document.body.innerHTML = html;
    const target = (document.body.querySelector("b, span") ?? document.body.firstElementChild)!;
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    target.addEventListener("contextmenu", onContextMenu as EventListener);
    target.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(prevented);
  });
});
