// Project steps through the page's own buttons, the dialogs answered by the
// stand-in; cfg.step picks one:
//   "new"    New, then "+ Import Videos" with two files
//   "open"   Open, then every clip processed again
//   "editor" Import as Editor, then "Open Project" in its dialog
// Reports what the page shows and what the back end sent; the C++ test
// judges the files on disk.
(function () {
  "use strict";
  const cfg = window.__HARNESS__;
  const post = (m) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(m));
  const report = (name, value) => post({ type: "result", name, value });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const waitFor = async (test, ms) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (await test()) return true;
      await sleep(100);
    }
    return test();
  };
  const button = (label) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === label);
  const topBar = () => document.querySelector('[data-view="top-bar"]')?.textContent ?? "";
  const names = () => document.querySelector('[data-view="clip-names"]')?.textContent ?? "";
  const relinkDialog = () => document.querySelector('[data-view="relink"]');

  async function newAndImport(B) {
    button("New").click();
    report("project_named", await waitFor(() => topBar().includes(cfg.projectName), 10000));
    button("+ Import Videos").click();
    report("clips_listed", await waitFor(() => topBar().includes("2 clip(s)"), 30000));
    // The answers of process_clip mark the clips processed and save again.
    let file = null;
    await waitFor(async () => {
      file = await B.call("load_project", { path: cfg.project });
      return file.clips.length === 2 && file.clips.every((c) => c.processed === true);
    }, 60000);
    report("saved_clips", file.clips.map((c) => ({ name: c.name, processed: c.processed })));
  }

  async function importAsEditor() {
    button("Import as Editor").click();
    report("dialog_shown", await waitFor(() => relinkDialog() !== null, 10000));
    report("paths", [...document.querySelectorAll(".relink-path")].map((e) => e.textContent));
    report("status", document.querySelector(".setup-desc span")?.textContent ?? null);
    button("Open Project").click();
    report("dialog_closed", await waitFor(() => relinkDialog() === null, 10000));
  }

  async function run() {
    const B = window.__NABRISK_BRIDGE__;
    const done = [];
    await B.listen("pipeline_progress", (e) => {
      if (e.payload.stage === "done") done.push(e.payload.clip_id);
    });
    report("page_mounted", await waitFor(() => button("New") !== undefined, 10000));
    if (cfg.step === "new") await newAndImport(B);
    if (cfg.step === "open") button("Open").click();
    if (cfg.step === "editor") await importAsEditor();
    report("done_events", (await waitFor(() => done.length >= 2, 60000)) && done.slice().sort());
    report("clip_names", (await waitFor(() => names() !== "" && !names().includes("(processing)"), 10000)) && names());
    report("message_line", document.querySelector(".toast")?.textContent ?? null);
    if (cfg.screenshot) {
      await sleep(500);
      post({ type: "shell", name: "screenshot", argv: ["import", "-window", "root", cfg.screenshot] });
    }
    post({ type: "done" });
  }
  window.addEventListener("load", () => run().catch((e) => (report("script_error", String(e)), post({ type: "done" }))));
})();
