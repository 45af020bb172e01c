import { is_store_build } from "../backend/client";
import { checkForUpdates, downloadAndInstallUpdate, messageDialog, relaunch } from "../platform";

export function updatePromptText(version: string, notes: string | null | undefined): string {
  let text = `Nabrisk ${version} is available.`;
  if (notes) text += "\n\n" + notes;
  return text + "\n\nUpdate now? The app will restart.";
}

/** The start-up update check; never fails, a problem is only a console warning. */
export async function checkForUpdate(): Promise<void> {
  try {
    if (await is_store_build()) return; // the store updates store installs
    const update = await checkForUpdates();
    if (!update) return;
    const answer = await messageDialog(updatePromptText(update.version, update.notes), {
      title: "Update available",
      kind: "info",
      buttons: { ok: "Update", cancel: "Later" },
    });
    if (answer !== "Update") return;
    await downloadAndInstallUpdate();
    await relaunch();
  } catch (e) {
    console.warn("update check failed:", e);
  }
}
