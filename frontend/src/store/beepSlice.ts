import type { BeepActions, GetState, SetState } from "./types";

// The beep search comes with the keystones pane; until then the key does nothing.
export function beepActions(_set: SetState, _get: GetState): BeepActions {
  return {
    async jumpToNextBeep() {},
  };
}
