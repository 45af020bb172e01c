// The real dialogs (no stand-in), answered with real key presses.
(function () {
  "use strict";
  const cfg = window.__HARNESS__;
  const post = (m) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(m));
  const report = (name, value) => post({ type: "result", name, value });
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  const screenshot = (name) => post({ type: "shell", name, argv: ["import", "-window", "root", cfg.screens + "/" + name + ".png"] });

  async function run() {
    const B = window.__NABRISK_BRIDGE__;
    // Save: a typed name without extension gets the filter's.
    post({ type: "keys", keys: ["Return"], delay: 2500 });
    setTimeout(() => screenshot("dialog-save"), 1500);
    report("save", await settle(B.call("plugin:dialog|save", {
      options: { title: "Create project", defaultPath: cfg.dir + "/my project", filters: [{ name: "Nabrisk Project", extensions: ["nbproj"] }] },
    })));
    // A typed name without extension whose ".nbproj" file exists: asked
    // first; Escape keeps the old file, Enter replaces it.
    const existingSave = {
      options: { title: "Create project", defaultPath: cfg.dir + "/old", filters: [{ name: "Nabrisk Project", extensions: ["nbproj"] }] },
    };
    post({ type: "keys", keys: ["Return"], delay: 2500 });
    post({ type: "keys", keys: ["Escape"], delay: 4500 });
    setTimeout(() => screenshot("dialog-replace"), 3800);
    report("save_existing_kept", await settle(B.call("plugin:dialog|save", existingSave)));
    post({ type: "keys", keys: ["Return"], delay: 2500 });
    post({ type: "keys", keys: ["Return"], delay: 4500 });
    report("save_existing_replaced", await settle(B.call("plugin:dialog|save", existingSave)));
    // The video filter shows files of any letter case: select all, open.
    post({ type: "keys", keys: ["Control_L+a", "Return"], delay: 4000 });
    setTimeout(() => screenshot("dialog-videos"), 3000);
    const videos = await settle(B.call("plugin:dialog|open", {
      options: { title: "Import videos (appended in order)", multiple: true, defaultPath: cfg.media, filters: [{ name: "Video", extensions: ["mp4", "mkv"] }] },
    }));
    if (videos.ok && Array.isArray(videos.value)) videos.value.sort();
    report("videos", videos);
    // Open: the default file is chosen with Enter.
    post({ type: "keys", keys: ["Return"], delay: 2500 });
    report("open", await settle(B.call("plugin:dialog|open", { options: { title: "Open project", defaultPath: cfg.existing } })));
    // Cancelled with Escape.
    post({ type: "keys", keys: ["Escape"], delay: 2500 });
    report("open_cancelled", await settle(B.call("plugin:dialog|open", { options: { title: "Open project" } })));
    // A message with custom buttons: Enter presses the default (the first, "Update").
    post({ type: "keys", keys: ["Return"], delay: 2000 });
    setTimeout(() => screenshot("dialog-message"), 1200);
    report("message", await settle(B.call("plugin:dialog|message", {
      message: "Nabrisk 27.0.0 is available.\n\nUpdate now? The app will restart.",
      options: { title: "Update available", kind: "info", buttons: { ok: "Update", cancel: "Later" } },
    })));
    post({ type: "keys", keys: ["Escape"], delay: 2000 });
    report("confirm_escaped", await window.confirm("Remove the clip?"));
    post({ type: "done" });
  }
  window.addEventListener("load", () => run().catch((e) => (report("script_error", String(e)), post({ type: "done" }))));
})();
