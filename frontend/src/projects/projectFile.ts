// Reading a project file's value. Missing top-level keys take their
// defaults; anything that is not a project is refused with a reason, so it
// never opens as an empty project that the next edit would overwrite.
import type { Clip, Note, ProjectFile } from "../store/records";

export const PROJECT_FORMAT_VERSION = 1;
export const PROJECT_FILTER = { name: "Nabrisk Project", extensions: ["nbproj"] };

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function kindOf(v: unknown): string {
  if (v === null) return "null";
  if (Array.isArray(v)) return "a list";
  return typeof v === "object" ? "an object" : `a ${typeof v}`;
}

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isIndex = (v: unknown): v is number => Number.isInteger(v) && (v as number) >= 0;

const NUMERIC_CLIP_KEYS = ["duration", "width", "height", "fps"] as const;

function clipProblem(c: unknown): string | null {
  if (!isObject(c)) return `is ${kindOf(c)}, not a clip record`;
  for (const k of ["id", "path", "name"]) if (typeof c[k] !== "string" || c[k] === "") return `has no valid \`${k}\``;
  // null is how a value that was not finite (a probe's "nan") gets written.
  for (const k of NUMERIC_CLIP_KEYS) if (c[k] != null && typeof c[k] !== "number") return `has no valid \`${k}\``;
  if (!Array.isArray(c.audioTracks)) return "has no valid `audioTracks`";
  if (!c.audioTracks.every((t) => isObject(t) && isIndex(t.index))) return "has an invalid audio track";
  return null;
}

/** Missing or null numbers count as 0, so timeline arithmetic stays finite. */
function withNumbers(c: Record<string, unknown>): Clip {
  if (NUMERIC_CLIP_KEYS.every((k) => typeof c[k] === "number")) return c as Clip;
  const out: Record<string, unknown> = { ...c };
  for (const k of NUMERIC_CLIP_KEYS) if (typeof out[k] !== "number") out[k] = 0;
  return out as Clip;
}

function noteProblem(n: unknown): string | null {
  if (!isObject(n)) return `is ${kindOf(n)}, not a note record`;
  if (typeof n.id !== "string") return "has no valid `id`";
  if (!isNum(n.time)) return "has no valid `time`";
  if (n.endTime !== undefined && !isNum(n.endTime)) return "has an invalid `endTime`";
  if (typeof n.text !== "string") return "has no valid `text`";
  return null;
}

/** The project in a loaded value; throws the reason (a string) when it is not one. */
export function readProjectFile(value: unknown): ProjectFile {
  if (!isObject(value)) throw `the file holds ${kindOf(value)}, not a project`;
  if (value.version !== undefined) {
    if (!isNum(value.version)) throw "its `version` is not a number";
    if (value.version > PROJECT_FORMAT_VERSION)
      throw `it was written in format version ${value.version}; this version of Nabrisk reads version ${PROJECT_FORMAT_VERSION}`;
  }
  const clips = value.clips ?? [];
  if (!Array.isArray(clips)) throw `its \`clips\` is ${kindOf(clips)}, not a list`;
  const notes = value.notes ?? [];
  if (!Array.isArray(notes)) throw `its \`notes\` is ${kindOf(notes)}, not a list`;
  const beepTrack = value.beepTrack ?? null;
  if (beepTrack !== null && !isIndex(beepTrack)) throw "its `beepTrack` is not a track index";
  const trackNames = value.trackNames ?? {};
  if (!isObject(trackNames) || !Object.values(trackNames).every((n) => typeof n === "string"))
    throw "its `trackNames` is not a map of names";

  clips.forEach((c, i) => {
    const p = clipProblem(c);
    if (p) throw `clip ${i + 1} ${p}`;
  });
  notes.forEach((n, i) => {
    const p = noteProblem(n);
    if (p) throw `note ${i + 1} ${p}`;
  });
  return {
    version: PROJECT_FORMAT_VERSION,
    clips: (clips as Record<string, unknown>[]).map(withNumbers),
    notes: notes as Note[],
    beepTrack: beepTrack as number | null,
    trackNames: trackNames as Record<string, string>,
  };
}
