// Import as editor through the page's buttons, the file dialog answered by
// the stand-in: the dialog lists every clip, "Open Project" opens it.
(function () {
  "use strict";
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
  const dialog = () => document.querySelector('[data-view="relink"]');
  const names = () => document.querySelector('[data-view="clip-names"]')?.textContent ?? "";

  async function run() {
    const B = window.__NABRISK_BRIDGE__;
    const done = [];
    await B.listen("pipeline_progress", (e) => {
      if (e.payload.stage === "done") done.push(e.payload.clip_id);
    });
    report("page_mounted", await waitFor(() => button("Import as Editor") !== undefined, 10000));
    button("Import as Editor").click();
    report("dialog_shown", await waitFor(() => dialog() !== null, 10000));
    report("paths", [...document.querySelectorAll(".relink-path")].map((e) => e.textContent));
    report("status", document.querySelector(".setup-desc span")?.textContent ?? null);
    button("Open Project").click();
    report("dialog_closed", await waitFor(() => dialog() === null, 10000));
    report("done_events", (await waitFor(() => done.length >= 2, 60000)) && done.slice().sort());
    report("clip_names", (await waitFor(() => names() !== "" && !names().includes("(processing)"), 10000)) && names());
    post({ type: "done" });
  }
  window.addEventListener("load", () => run().catch((e) => (report("script_error", String(e)), post({ type: "done" }))));
})();
