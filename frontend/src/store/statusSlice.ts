// Tool status refreshes: the answer becomes the field, a failure shows its text.
import { ffmpeg_status, whisper_status } from "../backend/client";
import { errorText } from "./errorText";
import type { GetState, SetState, StatusActions } from "./types";

export function statusActions(set: SetState, _get: GetState): StatusActions {
  return {
    async refreshWhisper() {
      try {
        const whisper = await whisper_status();
        set({ whisper });
      } catch (e) {
        set({ error: errorText(e) });
      }
    },
    async refreshFfmpeg() {
      try {
        const ffmpeg = await ffmpeg_status();
        set({ ffmpeg });
      } catch (e) {
        set({ error: errorText(e) });
      }
    },
  };
}
