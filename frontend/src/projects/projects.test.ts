import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAppStore, useAppStore } from "../store/appStore";
import type { Clip, Note, ProbeResult } from "../store/records";
import { clip } from "../testing/fixtures";
import { installBridge, settle, type FakeBridge } from "../testing/fakeBridge";

const st = () => useAppStore.getState();

/** A small world behind the stand-in bridge: files, stored projects, probes, dialogs. */
class World {
  files = new Set<string>();
  projects = new Map<string, unknown>();
  probes = new Map<string, ProbeResult | string>();
  processAnswer: (clipId: string) => Promise<null> = async () => null;
  transcripts = new Map<string, unknown>();
  saveFails: string | null = null;
  cacheFails: string | null = null;
  dialogs: { save: (string | null)[]; open: (string | string[] | null)[]; ask: boolean[] } = { save: [], open: [], ask: [] };
  bridge: FakeBridge;

  constructor() {
    this.bridge = installBridge({
      "plugin:dialog|save": () => this.dialogs.save.shift() ?? null,
      "plugin:dialog|open": () => this.dialogs.open.shift() ?? null,
      // Yes/No questions are message dialogs with two buttons.
      "plugin:dialog|message": ({ options }: Record<string, unknown>) => {
        const buttons = (options as { buttons: { ok: string; cancel: string } }).buttons;
        return (this.dialogs.ask.shift() ?? false) ? buttons.ok : buttons.cancel;
      },
      cache_dir_for_project: ({ path }: Record<string, unknown>) => {
        if (this.cacheFails) throw this.cacheFails;
        return String(path).replace(/\.nbproj$/, "") + ".cache";
      },
      save_project: ({ path, data }: Record<string, unknown>) => {
        if (this.saveFails) throw this.saveFails;
        this.projects.set(String(path), JSON.parse(JSON.stringify(data)));
        return null;
      },
      load_project: ({ path }: Record<string, unknown>) => {
        if (!this.projects.has(String(path))) throw "No such file or directory (os error 2)";
        return this.projects.get(String(path));
      },
      file_exists: ({ path }: Record<string, unknown>) => this.files.has(String(path)),
      probe_video: ({ path }: Record<string, unknown>) => {
        const p = this.probes.get(String(path));
        if (p === undefined || typeof p === "string") throw p ?? "ffprobe failed: no such file";
        return p;
      },
      process_clip: ({ clipId }: Record<string, unknown>) => this.processAnswer(String(clipId)),
      load_transcript: ({ clipId, track }: Record<string, unknown>) => this.transcripts.get(`${clipId}:${track}`) ?? null,
    });
  }

  calls(cmd: string) {
    return this.bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  video(path: string, id: string, duration = 10, tracks = 1) {
    this.files.add(path);
    this.probes.set(path, {
      duration,
      width: 640,
      height: 360,
      fps: 25,
      audio_tracks: Array.from({ length: tracks }, (_, i) => ({ index: i, title: null, channels: 2, codec: "aac" })),
      clip_id: id,
    });
  }
}

let w: World;
beforeEach(() => {
  resetAppStore();
  w = new World();
});
afterEach(() => {
  delete window.__NABRISK_BRIDGE__;
});

async function openProjectAt(path: string, value: unknown) {
  w.projects.set(path, value);
  w.dialogs.open.push(path);
  await st().openProject();
  await settle(30);
}

describe("new project", () => {
  it("does nothing when the dialog is cancelled", async () => {
    await st().newProject();
    expect(st().projectPath).toBeNull();
    expect(w.calls("cache_dir_for_project")).toEqual([]);
  });

  it("creates, seeks to 0 and writes an empty project", async () => {
    useAppStore.setState({ clips: [clip("old", 5)], notes: [{ id: "n", time: 1, text: "" }], currentTime: 3 });
    w.dialogs.save.push("/p/show.nbproj");
    await st().newProject();
    const s = st();
    expect(s).toMatchObject({ projectPath: "/p/show.nbproj", cacheDir: "/p/show.cache", clips: [], notes: [], currentTime: 0 });
    expect(s.seekNonce).toBe(1);
    expect(w.calls("plugin:dialog|save")[0]).toEqual({
      options: { title: "Create project", filters: [{ name: "Nabrisk Project", extensions: ["nbproj"] }] },
    });
    expect(w.projects.get("/p/show.nbproj")).toEqual({ version: 1, clips: [], notes: [], beepTrack: null, trackNames: {} });
  });

  it("reports a failing cache folder and leaves the store as it was", async () => {
    w.cacheFails = "Permission denied (os error 13)";
    w.dialogs.save.push("/p/show.nbproj");
    await st().newProject();
    expect(st().projectPath).toBeNull();
    expect(st().error).toBe("Saving the project failed: Permission denied (os error 13)");
  });

  it("shows a failing save dialog as it is, not as a failed save", async () => {
    w.bridge.answers["plugin:dialog|save"] = () => {
      throw "dialog refused";
    };
    await st().newProject();
    expect(st().projectPath).toBeNull();
    expect(st().error).toBe("dialog refused");
  });

  it("reports a failing first save", async () => {
    w.saveFails = "Read-only file system (os error 30)";
    w.dialogs.save.push("/ro/show.nbproj");
    await st().newProject();
    expect(st().projectPath).toBe("/ro/show.nbproj");
    expect(st().error).toBe("Saving the project failed: Read-only file system (os error 30)");
  });
});

describe("saves after edits", () => {
  it("show a failure in the message line", async () => {
    useAppStore.setState({ projectPath: "/p/x.nbproj" });
    w.saveFails = "No space left on device (os error 28)";
    st().addMarker();
    await settle();
    expect(st().error).toBe("Saving the project failed: No space left on device (os error 28)");
  });
});

describe("import", () => {
  beforeEach(() => {
    useAppStore.setState({ projectPath: "/p/x.nbproj", cacheDir: "/p/x.cache" });
  });

  it("adds new files, skips a duplicate and says so", async () => {
    w.video("/v/a.mp4", "ida");
    w.video("/v/b.mp4", "idb", 20, 2);
    w.video("/v/a-again.mp4", "ida");
    const savedFirst: boolean[] = [];
    w.processAnswer = async (id) => {
      savedFirst.push((w.projects.get("/p/x.nbproj") as { clips: Clip[] }).clips.some((c) => c.id === id));
      return null;
    };
    await st().importPaths(["/v/a.mp4", "/v/b.mp4", "/v/a-again.mp4"]);
    await settle();
    expect(st().clips.map((c) => c.id)).toEqual(["ida", "idb"]);
    expect(st().error).toBe("1 file(s) skipped - already in this project.");
    const b = st().clips[1];
    expect(Object.keys(b)).toEqual(["id", "path", "name", "duration", "width", "height", "fps", "audioTracks", "processed"]);
    expect(b).toMatchObject({ path: "/v/b.mp4", name: "b.mp4", duration: 20, processed: true });
    expect(w.calls("process_clip")).toEqual([
      { cacheDir: "/p/x.cache", path: "/v/a.mp4", clipId: "ida", duration: 10, audioTrackCount: 1 },
      { cacheDir: "/p/x.cache", path: "/v/b.mp4", clipId: "idb", duration: 20, audioTrackCount: 2 },
    ]);
    // Each clip is saved before its processing starts.
    expect(savedFirst).toEqual([true, true]);
    const saved = w.projects.get("/p/x.nbproj") as { clips: Clip[] };
    expect(saved.clips.map((c) => c.processed)).toEqual([true, true]);
  });

  it("goes on after a failed probe", async () => {
    w.probes.set("/v/bad.mp4", "ffprobe failed: moov atom not found");
    w.video("/v/good.mp4", "idg");
    await st().importPaths(["/v/bad.mp4", "/v/good.mp4"]);
    expect(st().clips.map((c) => c.id)).toEqual(["idg"]);
    expect(st().error).toBe("Import failed for /v/bad.mp4: ffprobe failed: moov atom not found");
  });

  it("keeps a clip whose save failed but does not process it", async () => {
    w.video("/v/a.mp4", "ida");
    w.saveFails = "disk full";
    await st().importPaths(["/v/a.mp4"]);
    expect(st().clips.map((c) => c.id)).toEqual(["ida"]);
    expect(w.calls("process_clip")).toEqual([]);
    expect(st().error).toBe("Import failed for /v/a.mp4: disk full");
  });

  it("shows a failed processing and drops its progress entry", async () => {
    w.video("/v/a.mp4", "ida");
    w.processAnswer = async () => {
      useAppStore.setState((s) => ({ jobs: { ...s.jobs, ida: { clip_id: "ida", stage: "audio", track: 0, progress: 0.4 } } }));
      throw "ffmpeg failed: broken";
    };
    await st().importPaths(["/v/a.mp4"]);
    await settle();
    expect(st().error).toBe("Processing failed for a.mp4: ffmpeg failed: broken");
    expect(st().jobs).toEqual({});
    expect(st().clips[0].processed).toBe(false);
  });
});

describe("import without a project", () => {
  it.each([
    ["No", [false], []],
    ["Yes, then cancel", [true], [null]],
  ])("answering %s does nothing", async (_n, ask, save) => {
    w.video("/v/a.mp4", "ida");
    w.dialogs.ask.push(...ask);
    w.dialogs.save.push(...save);
    await st().importPaths(["/v/a.mp4"]);
    expect(st().projectPath).toBeNull();
    expect(w.calls("probe_video")).toEqual([]);
    expect(w.calls("plugin:dialog|message")[0]).toEqual({
      message: "Imports need a project file for notes and cached audio. Create one now?",
      options: { title: "Create project", buttons: { ok: "Yes", cancel: "No" } },
    });
  });

  it("creates the project on Yes and imports into it", async () => {
    w.video("/v/a.mp4", "ida");
    w.dialogs.ask.push(true);
    w.dialogs.save.push("/p/new.nbproj");
    await st().importPaths(["/v/a.mp4"]);
    expect(st().clips.map((c) => c.id)).toEqual(["ida"]);
    expect((w.projects.get("/p/new.nbproj") as { clips: Clip[] }).clips).toHaveLength(1);
  });

  it("takes one path or several from the import dialog", async () => {
    useAppStore.setState({ projectPath: "/p/x.nbproj", cacheDir: "/p/x.cache" });
    w.video("/v/a.MP4", "ida");
    w.dialogs.open.push("/v/a.MP4");
    await st().importVideos();
    expect(st().clips.map((c) => c.name)).toEqual(["a.MP4"]);
    expect(w.calls("plugin:dialog|open")[0]).toEqual({
      options: {
        title: "Import videos (appended in order)",
        multiple: true,
        filters: [{ name: "Video", extensions: ["mp4", "mkv", "mov", "webm", "avi", "ts", "m4v", "flv"] }],
      },
    });
  });
});

function storedClip(id: string, path: string, extra: Partial<Clip> = {}): Clip {
  return clip(id, 10, { path, name: path.slice(path.lastIndexOf("/") + 1), processed: true, audioTracks: [{ index: 0, title: null, channels: 2, codec: "aac" }], ...extra });
}

describe("open", () => {
  it("finds moved videos beside the project and in media/, saves at once, shows nothing", async () => {
    w.files.add("/new/a.mp4");
    w.files.add("/new/media/b.mp4");
    const value = { version: 1, clips: [storedClip("ida", "C:/old/a.mp4"), storedClip("idb", "C:/old/b.mp4", { extra: 7 })], notes: [], beepTrack: 0, trackNames: { "0": "Host" } };
    await openProjectAt("/new/show.nbproj", value);
    expect(st().error).toBeNull();
    expect(st().clips.map((c) => c.path)).toEqual(["/new/a.mp4", "/new/media/b.mp4"]);
    const saved = w.projects.get("/new/show.nbproj") as { clips: Clip[] };
    expect(saved.clips.map((c) => c.path)).toEqual(["/new/a.mp4", "/new/media/b.mp4"]);
    expect(saved.clips[1].extra).toBe(7); // unknown keys are written back
    expect(st()).toMatchObject({ projectPath: "/new/show.nbproj", cacheDir: "/new/show.cache", beepTrack: 0, trackNames: { "0": "Host" }, seekNonce: 1 });
    expect(w.calls("process_clip").map((a) => a.clipId)).toEqual(["ida", "idb"]);
  });

  it("starts every clip unprocessed until its processing answers", async () => {
    w.files.add("/p/a.mp4");
    let finish!: () => void;
    w.processAnswer = () => new Promise((r) => (finish = () => r(null)));
    await openProjectAt("/p/show.nbproj", { clips: [storedClip("ida", "/p/a.mp4")] });
    expect(st().clips[0].processed).toBe(false);
    finish();
    await settle();
    expect(st().clips[0].processed).toBe(true);
  });

  it("reports missing files and processes none that share a missing name", async () => {
    w.files.add("/p/one/x.mp4");
    const value = { clips: [storedClip("id1", "/p/one/x.mp4"), storedClip("id2", "/gone/x.mp4"), storedClip("id3", "/gone/y.mp4")] };
    await openProjectAt("/p/show.nbproj", value);
    expect(st().error).toBe(
      'Missing video file(s): x.mp4, y.mp4. Place them next to the project file (or in a "media" subfolder) and reopen the project.',
    );
    expect(w.calls("process_clip")).toEqual([]);
    expect(st().clips).toHaveLength(3);
    expect(w.calls("save_project")).toEqual([]);
  });

  it("reads a file with only clips and writes all five keys", async () => {
    w.files.add("/p/a.mp4");
    await openProjectAt("/p/show.nbproj", { clips: [storedClip("ida", "/p/a.mp4")] });
    expect(st()).toMatchObject({ notes: [], beepTrack: null, trackNames: {} });
    await st().saveProject();
    expect(Object.keys(w.projects.get("/p/show.nbproj") as object)).toEqual(["version", "clips", "notes", "beepTrack", "trackNames"]);
  });

  it("loads every track's transcript", async () => {
    w.files.add("/p/a.mp4");
    const seg = [{ start: 0, end: 1, text: "hi" }];
    w.transcripts.set("ida:1", seg);
    const two = storedClip("ida", "/p/a.mp4", { audioTracks: [0, 1].map((i) => ({ index: i, title: null, channels: 1, codec: "aac" })) });
    await openProjectAt("/p/show.nbproj", { clips: [two] });
    expect(w.calls("load_transcript")).toEqual([
      { cacheDir: "/p/show.cache", clipId: "ida", track: 0 },
      { cacheDir: "/p/show.cache", clipId: "ida", track: 1 },
    ]);
    expect(st().transcripts).toEqual({ ida: { 1: seg } });
  });

  it.each([
    ["a list", [], "the file holds a list, not a project"],
    ["null", null, "the file holds null, not a project"],
    ["a string", "hello", "the file holds a string, not a project"],
    ["clips not a list", { clips: {} }, "its `clips` is an object, not a list"],
    ["notes not a list", { notes: "x" }, "its `notes` is a string, not a list"],
    ["a newer version", { version: 2, clips: [] }, "it was written in format version 2; this version of Nabrisk reads version 1"],
    ["a clip without id", { clips: [{ path: "/a.mp4", name: "a.mp4", duration: 1, width: 1, height: 1, fps: 1, audioTracks: [] }] }, "clip 1 has no valid `id`"],
    ["a clip with text duration", { clips: [storedClip("a", "/a.mp4", { duration: "10" as unknown as number })] }, "clip 1 has no valid `duration`"],
    ["a note without time", { notes: [{ id: "n", text: "" }] }, "note 1 has no valid `time`"],
  ])("refuses %s and keeps the open project", async (_name, value, reason) => {
    const before = { projectPath: "/keep/k.nbproj", cacheDir: "/keep/k.cache", clips: [clip("k", 3)], notes: [] as Note[] };
    useAppStore.setState(before);
    await openProjectAt("/p/bad.nbproj", value);
    expect(st().error).toBe("Failed to open project: " + reason);
    expect(st()).toMatchObject(before);
    expect(w.calls("save_project")).toEqual([]);
  });

  it("opens a clip whose probe gave no usable numbers with zeros", async () => {
    w.files.add("/p/a.mp4");
    const odd = { ...storedClip("ida", "/p/a.mp4"), duration: null, fps: null } as unknown as Clip;
    delete (odd as Partial<Clip>).width;
    await openProjectAt("/p/show.nbproj", { clips: [odd, storedClip("idb", "/p/a.mp4")] });
    expect(st().error).toBeNull();
    expect(st().clips[0]).toMatchObject({ duration: 0, fps: 0, width: 0, height: 720 });
    expect(st().totalDuration()).toBe(10);
  });

  it("reports a failed load", async () => {
    w.dialogs.open.push("/p/none.nbproj");
    await st().openProject();
    expect(st().error).toBe("Failed to open project: No such file or directory (os error 2)");
  });
});

describe("remove and move", () => {
  const notes: Note[] = [
    { id: "n1", time: 2, text: "on a" },
    { id: "n2", time: 12, endTime: 14, text: "on b" },
  ];
  beforeEach(() => {
    useAppStore.setState({ projectPath: "/p/x.nbproj", clips: [clip("a", 10), clip("b", 10)], notes });
  });

  it("drops the clip's notes and keeps the playhead clamped", async () => {
    st().seek(15);
    st().removeClip("a");
    expect(st().notes).toEqual([{ id: "n2", time: 2, endTime: 4, text: "on b" }]);
    expect(st().currentTime).toBe(10);
    expect(st().seekNonce).toBe(2);
    await settle();
    expect((w.projects.get("/p/x.nbproj") as { notes: Note[] }).notes).toHaveLength(1);
    st().removeClip("b");
    expect(st().notes).toEqual([]);
    expect(st().currentTime).toBe(0);
  });

  it.each([
    ["a", -1],
    ["b", 1],
    ["zz", 1],
  ])("moving %s by %s does nothing", (id, delta) => {
    const before = st().clips;
    st().moveClip(id, delta);
    expect(st().clips).toBe(before);
    expect(st().seekNonce).toBe(0);
  });

  it("moves notes with their clips", () => {
    st().moveClip("b", -1);
    expect(st().clips.map((c) => c.id)).toEqual(["b", "a"]);
    expect(st().notes).toEqual([
      { id: "n1", time: 12, text: "on a" },
      { id: "n2", time: 2, endTime: 4, text: "on b" },
    ]);
  });
});

describe("import as editor", () => {
  const value = () => ({
    version: 1,
    clips: [storedClip("id1", "/their/a.mp4"), storedClip("id2", "/their/b.mp4"), storedClip("id3", "/their/c.mp4")],
    notes: [{ id: "n", time: 1, text: "hello" }],
    beepTrack: null,
    trackNames: {},
  });

  async function startRelink() {
    w.projects.set("/in/show.nbproj", value());
    w.files.add("/in/media/a.mp4");
    w.dialogs.open.push("/in/show.nbproj");
    await st().importAsEditor();
  }

  beforeEach(() => {
    useAppStore.setState({ projectPath: "/mine/m.nbproj", cacheDir: "/mine/m.cache", clips: [clip("mine", 4)] });
  });

  it("resolves what it can and leaves the open project alone until finished", async () => {
    await startRelink();
    expect(st().relink!.items.map((i) => i.resolved)).toEqual(["/in/media/a.mp4", null, null]);
    expect(st().projectPath).toBe("/mine/m.nbproj");
    st().cancelRelink();
    expect(st().relink).toBeNull();
    expect(st().clips.map((c) => c.id)).toEqual(["mine"]);
  });

  it("auto-links only missing items; Browse replaces any", async () => {
    await startRelink();
    w.files.add("/folder/a.mp4");
    w.files.add("/folder/b.mp4");
    w.dialogs.open.push("/folder");
    await st().relinkAutoFolder();
    expect(st().relink!.items.map((i) => i.resolved)).toEqual(["/in/media/a.mp4", "/folder/b.mp4", null]);
    expect(w.calls("plugin:dialog|open")[1]).toEqual({ options: { title: "Folder containing the video files", directory: true } });
    w.dialogs.open.push("/else/z.mkv");
    await st().relinkManual("id1");
    expect(st().relink!.items[0].resolved).toBe("/else/z.mkv");
    expect((w.calls("plugin:dialog|open")[2].options as { title: string }).title).toBe("Locate a.mp4");
  });

  it("opens with items missing, says so and saves the file in place", async () => {
    await startRelink();
    await st().finishRelink();
    await settle();
    expect(st().relink).toBeNull();
    expect(st().projectPath).toBe("/in/show.nbproj");
    expect(st().clips.map((c) => [c.path, c.processed])).toEqual([
      ["/in/media/a.mp4", true],
      ["/their/b.mp4", false],
      ["/their/c.mp4", false],
    ]);
    expect(st().notes).toEqual([{ id: "n", time: 1, text: "hello" }]);
    expect(st().error).toBe("Still missing: b.mp4, c.mp4. Those clips keep their notes but can't play until linked.");
    expect((w.projects.get("/in/show.nbproj") as { clips: Clip[] }).clips[0].path).toBe("/in/media/a.mp4");
    expect(w.calls("process_clip").map((a) => a.clipId)).toEqual(["id1"]);
  });

  it("keeps the dialog open when the cache folder fails", async () => {
    await startRelink();
    w.cacheFails = "Permission denied (os error 13)";
    await st().finishRelink();
    expect(st().relink).not.toBeNull();
    expect(st().error).toBe("Failed to open project: Permission denied (os error 13)");
  });

  it("refuses a file that is not a project", async () => {
    w.projects.set("/in/x.nbproj", [1, 2]);
    w.dialogs.open.push("/in/x.nbproj");
    await st().importAsEditor();
    expect(st().relink).toBeNull();
    expect(st().error).toBe("Failed to load project: the file holds a list, not a project");
  });
});
