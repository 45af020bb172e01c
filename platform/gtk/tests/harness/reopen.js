// Opens a project through the page's "Open" button, the dialog answered by
// the stand-in, and waits until every clip is processed again.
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
  const names = () => document.querySelector('[data-view="clip-names"]')?.textContent ?? "";

  async function run() {
    const B = window.__NABRISK_BRIDGE__;
    const done = [];
    await B.listen("pipeline_progress", (e) => {
      if (e.payload.stage === "done") done.push(e.payload.clip_id);
    });
    report("page_mounted", await waitFor(() => button("Open") !== undefined, 10000));
    button("Open").click();
    report("done_events", (await waitFor(() => done.length >= 2, 60000)) && done.slice().sort());
    report("clip_names", (await waitFor(() => names() !== "" && !names().includes("(processing)"), 10000)) && names());
    report("message_line", document.querySelector(".toast")?.textContent ?? null);
    post({ type: "done" });
  }
  window.addEventListener("load", () => run().catch((e) => (report("script_error", String(e)), post({ type: "done" }))));
})();
