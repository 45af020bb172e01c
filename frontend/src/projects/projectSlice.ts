// Project actions: new, open, save, import, remove, move, import as editor.
import { save_project } from "../backend/client";
import type { ProjectFile } from "../store/records";
import type { GetState, ProjectActions, SetState } from "../store/types";

export function projectFileOf(s: ReturnType<GetState>): ProjectFile {
  return { version: 1, clips: s.clips, notes: s.notes, beepTrack: s.beepTrack, trackNames: s.trackNames };
}

const notYet = async () => {
  throw "not available yet";
};

export function projectActions(_set: SetState, get: GetState): ProjectActions {
  return {
    async saveProject() {
      const s = get();
      if (s.projectPath === null) return;
      await save_project(s.projectPath, projectFileOf(s));
    },
    newProject: notYet,
    openProject: notYet,
    importAsEditor: notYet,
    relinkAutoFolder: notYet,
    relinkManual: notYet,
    finishRelink: notYet,
    cancelRelink: () => {},
    importVideos: notYet,
    importPaths: notYet,
    removeClip: () => {},
    moveClip: () => {},
  };
}
