import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => ({ invoke: vi.fn(async () => "answer") }));

import { invoke } from "../platform";
import * as client from "./client";

const inv = vi.mocked(invoke);
beforeEach(() => inv.mockClear());

const data = { version: 1, clips: [], notes: [], beepTrack: null, trackNames: {} };

// [call, command, exact arguments]
const cases: [() => Promise<unknown>, string, Record<string, unknown>][] = [
  [() => client.probe_video("/v/a.mp4"), "probe_video", { path: "/v/a.mp4" }],
  [
    () => client.process_clip("/c", "/v/a.mp4", "id", 12.5, 2),
    "process_clip",
    { cacheDir: "/c", path: "/v/a.mp4", clipId: "id", duration: 12.5, audioTrackCount: 2 },
  ],
  [() => client.save_project("/p.nbproj", data), "save_project", { path: "/p.nbproj", data }],
  [() => client.load_project("/p.nbproj"), "load_project", { path: "/p.nbproj" }],
  [() => client.cache_dir_for_project("/p.nbproj"), "cache_dir_for_project", { path: "/p.nbproj" }],
  [() => client.file_exists("/x"), "file_exists", { path: "/x" }],
  [() => client.write_text_file("/x", "hi"), "write_text_file", { path: "/x", contents: "hi" }],
  [() => client.write_binary_file("/x", [0, 255]), "write_binary_file", { path: "/x", contents: [0, 255] }],
  [() => client.data_dir(), "data_dir", {}],
  [() => client.ffmpeg_status(), "ffmpeg_status", {}],
  [() => client.setup_ffmpeg(), "setup_ffmpeg", {}],
  [() => client.whisper_status(), "whisper_status", {}],
  [() => client.setup_whisper_binary(), "setup_whisper_binary", {}],
  [() => client.install_vc_redist(), "install_vc_redist", {}],
  [() => client.support_info(), "support_info", {}],
  [() => client.crash_log_info(), "crash_log_info", {}],
  [() => client.open_logs_dir(), "open_logs_dir", {}],
  [() => client.download_model("tiny"), "download_model", { model: "tiny" }],
  [
    () => client.transcribe_track("/c", "/v/a.mp4", "id", 1, 9, "base"),
    "transcribe_track",
    { cacheDir: "/c", path: "/v/a.mp4", clipId: "id", track: 1, duration: 9, model: "base", language: null },
  ],
  [() => client.load_transcript("/c", "id", 0), "load_transcript", { cacheDir: "/c", clipId: "id", track: 0 }],
  [() => client.is_store_build(), "is_store_build", {}],
];

describe("back-end client", () => {
  it.each(cases)("%#: sends %s with exactly its keys", async (call, cmd, args) => {
    await expect(call()).resolves.toBe("answer");
    expect(inv).toHaveBeenCalledTimes(1);
    expect(inv.mock.calls[0][0]).toBe(cmd);
    expect(inv.mock.calls[0][1]).toStrictEqual(args);
    expect(Object.keys(inv.mock.calls[0][1]!)).toEqual(Object.keys(args));
  });

  it("covers every command it exports", () => {
    expect(Object.keys(client).sort()).toEqual(cases.map((c) => c[1]).sort());
  });

  it("rejects with the command's text unchanged", async () => {
    inv.mockRejectedValueOnce("No such file or directory (os error 2)");
    await expect(client.load_project("/nope")).rejects.toBe("No such file or directory (os error 2)");
  });
});
