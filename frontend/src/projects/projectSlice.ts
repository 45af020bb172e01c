// Project actions: new, open, save, import, remove, move, import as editor.
import * as backend from "../backend/client";
import { askDialog, baseName, dirName, joinPath, openDialog, saveDialog } from "../platform";
import { errorText } from "../store/errorText";
import { VIDEO_EXTENSIONS } from "../store/media";
import type { Clip, ProjectFile, RelinkItem } from "../store/records";
import { SAVE_FAILED_PREFIX, saveInBackground } from "../store/saveInBackground";
import { anchorNotes, reanchorNotes } from "../store/timeline";
import type { AppState, GetState, ProjectActions, SetState } from "../store/types";
import { PROJECT_FILTER, PROJECT_FORMAT_VERSION, readProjectFile } from "./projectFile";

const VIDEO_FILTER = { name: "Video", extensions: [...VIDEO_EXTENSIONS] };

export function projectFileOf(s: AppState): ProjectFile {
  return {
    version: PROJECT_FORMAT_VERSION,
    clips: s.clips,
    notes: s.notes,
    beepTrack: s.beepTrack,
    trackNames: s.trackNames,
  };
}

/** One path from an open dialog's answer, or null for anything else. */
function onePath(answer: string | string[] | null): string | null {
  if (typeof answer === "string") return answer;
  if (Array.isArray(answer) && answer.length === 1) return answer[0];
  return null;
}

/** Where a moved project's videos are looked for: beside it, then in media/. */
function candidatePaths(projectPath: string, name: string): string[] {
  const dir = dirName(projectPath);
  return [joinPath(dir, name), joinPath(joinPath(dir, "media"), name)];
}

export function projectActions(set: SetState, get: GetState): ProjectActions {
  const fail = (prefix: string) => (e: unknown) => get().setError(prefix + errorText(e));

  /** One project file from the open dialog; null when cancelled or when the dialog failed. */
  const pickProjectFile = async (title: string): Promise<string | null> => {
    try {
      return onePath(await openDialog({ title, multiple: false, filters: [PROJECT_FILTER] }));
    } catch (e) {
      fail("")(e);
      return null;
    }
  };

  const dropJob = (clipId: string) =>
    set((s) => {
      if (!(clipId in s.jobs)) return {};
      const { [clipId]: _gone, ...jobs } = s.jobs;
      return { jobs };
    });

  const markProcessed = (clipId: string) =>
    set((s) =>
      s.clips.some((c) => c.id === clipId && !c.processed)
        ? { clips: s.clips.map((c) => (c.id === clipId ? { ...c, processed: true } : c)) }
        : {},
    );

  /** Processing that nobody waits for; a failure ends its progress entry too. */
  const startProcessing = (cacheDir: string, clip: Clip, onDone: () => void, failPrefix: string) => {
    backend.process_clip(cacheDir, clip.path, clip.id, clip.duration, clip.audioTracks.length).then(
      () => {
        markProcessed(clip.id);
        onDone();
      },
      (e) => {
        dropJob(clip.id);
        get().setError(failPrefix + errorText(e));
      },
    );
  };

  /** Transcripts and processing after an open or a relink. */
  const loadAndProcess = (cacheDir: string, clips: Clip[], missing: Set<string>) => {
    for (const clip of clips) {
      for (let track = 0; track < clip.audioTracks.length; track++) {
        backend.load_transcript(cacheDir, clip.id, track).then(
          (segments) => {
            if (segments === null) return;
            set((s) => ({
              transcripts: { ...s.transcripts, [clip.id]: { ...s.transcripts[clip.id], [track]: segments } },
            }));
          },
          () => {},
        );
      }
      if (!missing.has(clip.name)) startProcessing(cacheDir, clip, () => {}, "");
    }
  };

  /** Puts a project in the store and the playhead at its start. */
  const enterProject = (
    projectPath: string,
    cacheDir: string,
    file: ProjectFile,
    clips: Clip[],
    extra: Partial<AppState> = {},
  ) => {
    set({
      ...extra,
      projectPath,
      cacheDir,
      clips,
      notes: file.notes,
      beepTrack: file.beepTrack,
      trackNames: file.trackNames,
      transcripts: {},
    });
    get().seek(0);
  };

  // A file's `processed` says nothing about this machine's cache folder.
  const unprocessed = (clips: Clip[]) => clips.map((c) => (c.processed === false ? c : { ...c, processed: false }));

  const actions: ProjectActions = {
    async saveProject() {
      const s = get();
      if (s.projectPath === null) return;
      await backend.save_project(s.projectPath, projectFileOf(s));
    },

    async newProject() {
      let path: string | null;
      try {
        path = await saveDialog({ title: "Create project", filters: [PROJECT_FILTER] });
      } catch (e) {
        fail("")(e);
        return;
      }
      if (!path) return;
      let cacheDir: string;
      try {
        cacheDir = await backend.cache_dir_for_project(path);
      } catch (e) {
        fail(SAVE_FAILED_PREFIX)(e);
        return;
      }
      set({ projectPath: path, cacheDir, clips: [], notes: [], beepTrack: null, trackNames: {}, transcripts: {} });
      get().seek(0);
      await get().saveProject().catch(fail(SAVE_FAILED_PREFIX));
    },

    async openProject() {
      const path = await pickProjectFile("Open project");
      if (!path) return;
      try {
        const file = readProjectFile(await backend.load_project(path));
        const cacheDir = await backend.cache_dir_for_project(path);
        const clips: Clip[] = [];
        const missing: string[] = [];
        let moved = false;
        for (const clip of file.clips) {
          if (await backend.file_exists(clip.path)) {
            clips.push(clip);
            continue;
          }
          let found: string | null = null;
          for (const candidate of candidatePaths(path, clip.name)) {
            if (await backend.file_exists(candidate)) {
              found = candidate;
              break;
            }
          }
          if (found !== null) {
            clips.push({ ...clip, path: found });
            moved = true;
          } else {
            missing.push(clip.name);
            clips.push(clip);
          }
        }
        const fresh = unprocessed(clips);
        enterProject(path, cacheDir, file, fresh);
        if (moved) await get().saveProject();
        if (missing.length > 0)
          get().setError(
            "Missing video file(s): " +
              missing.join(", ") +
              '. Place them next to the project file (or in a "media" subfolder) and reopen the project.',
          );
        loadAndProcess(cacheDir, fresh, new Set(missing));
      } catch (e) {
        fail("Failed to open project: ")(e);
      }
    },

    async importVideos() {
      let answer: string | string[] | null;
      try {
        answer = await openDialog({
          title: "Import videos (appended in order)",
          multiple: true,
          filters: [VIDEO_FILTER],
        });
      } catch (e) {
        fail("")(e);
        return;
      }
      if (answer === null) return;
      const paths = typeof answer === "string" ? [answer] : answer;
      await get().importPaths(paths);
    },

    async importPaths(paths) {
      if (paths.length === 0) return;
      if (get().projectPath === null) {
        let yes: boolean;
        try {
          yes = await askDialog("Imports need a project file for notes and cached audio. Create one now?", {
            title: "Create project",
          });
        } catch (e) {
          fail("")(e);
          return;
        }
        if (!yes) return;
        await get().newProject();
        if (get().projectPath === null) return;
      }
      const cacheDir = get().cacheDir;
      if (cacheDir === null) return;
      let skipped = 0;
      for (const path of paths) {
        let clip: Clip;
        try {
          const probe = await backend.probe_video(path);
          if (get().clips.some((c) => c.id === probe.clip_id)) {
            skipped++;
            continue;
          }
          clip = {
            id: probe.clip_id,
            path,
            name: baseName(path),
            // A value the probe could not give as a finite number arrives as null.
            duration: probe.duration ?? 0,
            width: probe.width ?? 0,
            height: probe.height ?? 0,
            fps: probe.fps ?? 0,
            audioTracks: probe.audio_tracks,
            processed: false,
          };
          const added = clip;
          set((s) => ({ clips: [...s.clips, added] }));
          await get().saveProject();
        } catch (e) {
          get().setError(`Import failed for ${path}: ${errorText(e)}`);
          continue;
        }
        startProcessing(cacheDir, clip, () => saveInBackground(get), `Processing failed for ${clip.name}: `);
      }
      if (skipped > 0) get().setError(`${skipped} file(s) skipped - already in this project.`);
    },

    removeClip(id) {
      const s = get();
      const anchors = anchorNotes(s);
      const clips = s.clips.filter((c) => c.id !== id);
      set({ clips, notes: reanchorNotes(anchors, clips) });
      get().seek(get().currentTime);
      saveInBackground(get);
    },

    moveClip(id, delta) {
      const s = get();
      const i = s.clips.findIndex((c) => c.id === id);
      const j = i + delta;
      if (i < 0 || j < 0 || j >= s.clips.length || j === i) return;
      const anchors = anchorNotes(s);
      const clips = s.clips.slice();
      [clips[i], clips[j]] = [clips[j], clips[i]];
      set({ clips, notes: reanchorNotes(anchors, clips) });
      get().seek(get().currentTime);
      saveInBackground(get);
    },

    async importAsEditor() {
      const path = await pickProjectFile("Import project as editor");
      if (!path) return;
      try {
        const data = readProjectFile(await backend.load_project(path));
        const items: RelinkItem[] = [];
        for (const clip of data.clips) {
          let resolved: string | null = null;
          for (const candidate of [clip.path, ...candidatePaths(path, clip.name)]) {
            if (await backend.file_exists(candidate)) {
              resolved = candidate;
              break;
            }
          }
          items.push({ clip, resolved });
        }
        set({ relink: { path, data, items } });
      } catch (e) {
        fail("Failed to load project: ")(e);
      }
    },

    async relinkAutoFolder() {
      const session = get().relink;
      if (!session) return;
      try {
        const folder = onePath(await openDialog({ title: "Folder containing the video files", directory: true }));
        if (!folder) return;
        const items: RelinkItem[] = [];
        for (const item of session.items) {
          if (item.resolved !== null) {
            items.push(item);
            continue;
          }
          const candidate = joinPath(folder, item.clip.name);
          items.push((await backend.file_exists(candidate)) ? { ...item, resolved: candidate } : item);
        }
        set((s) => (s.relink ? { relink: { ...s.relink, items } } : {}));
      } catch (e) {
        fail("")(e);
      }
    },

    async relinkManual(clipId) {
      const session = get().relink;
      if (!session) return;
      const item = session.items.find((it) => it.clip.id === clipId);
      try {
        const chosen = onePath(
          await openDialog({
            title: "Locate " + (item ? item.clip.name : "video file"),
            multiple: false,
            filters: [VIDEO_FILTER],
          }),
        );
        if (!chosen) return;
        set((s) =>
          s.relink
            ? {
                relink: {
                  ...s.relink,
                  items: s.relink.items.map((it) => (it.clip.id === clipId ? { ...it, resolved: chosen } : it)),
                },
              }
            : {},
        );
      } catch (e) {
        fail("")(e);
      }
    },

    async finishRelink() {
      const session = get().relink;
      if (!session) return;
      try {
        const cacheDir = await backend.cache_dir_for_project(session.path);
        const missing: string[] = [];
        const clips = session.items.map(({ clip, resolved }) => {
          if (resolved === null) {
            missing.push(clip.name);
            return clip;
          }
          return resolved !== clip.path ? { ...clip, path: resolved } : clip;
        });
        const fresh = unprocessed(clips);
        enterProject(session.path, cacheDir, session.data, fresh, { relink: null });
        await get().saveProject();
        if (missing.length > 0)
          get().setError(
            "Still missing: " + missing.join(", ") + ". Those clips keep their notes but can't play until linked.",
          );
        loadAndProcess(cacheDir, fresh, new Set(missing));
      } catch (e) {
        fail("Failed to open project: ")(e);
      }
    },

    cancelRelink() {
      set({ relink: null });
    },
  };
  return actions;
}
