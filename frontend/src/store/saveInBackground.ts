import { errorText } from "./errorText";
import type { GetState } from "./types";

export const SAVE_FAILED_PREFIX = "Saving the project failed: ";

/** Saves after an edit without waiting; a failure still reaches the message line. */
export function saveInBackground(get: GetState): void {
  get()
    .saveProject()
    .catch((e) => get().setError(SAVE_FAILED_PREFIX + errorText(e)));
}
