import type { Clip } from "../store/records";

export function clip(id: string, duration: number, extra: Partial<Clip> = {}): Clip {
  return {
    id,
    path: `/v/${id}.mp4`,
    name: `${id}.mp4`,
    duration,
    width: 1280,
    height: 720,
    fps: 25,
    audioTracks: [],
    processed: false,
    ...extra,
  };
}
