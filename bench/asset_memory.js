// Page script for bench/asset_memory.sh: idle, then play a large video
// through its asset URL with seeks all over it, reporting memory at the
// end of each phase.
(function () {
  "use strict";
  const cfg = window.__HARNESS__;
  const post = (m) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(m));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const once = (el, event, ms) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => resolve("timeout"), ms);
      el.addEventListener(event, () => (clearTimeout(timer), resolve(event)), { once: true });
    });

  async function run() {
    const video = document.createElement("video");
    video.preload = "metadata";
    video.muted = true;
    video.style.cssText = "position:fixed;left:0;top:0;width:1280px;height:720px;background:#000";
    document.body.appendChild(video);
    video.src = window.__NABRISK_BRIDGE__.assetBase() + encodeURIComponent(cfg.video);
    post({ type: "result", name: "metadata", value: [await once(video, "loadedmetadata", 30000), video.duration] });
    post({ type: "memory", label: "start" });
    await sleep(cfg.idleSeconds * 1000);
    post({ type: "memory", label: "idle" });

    video.play();
    await sleep(cfg.playSeconds * 1000);
    const seeks = [];
    for (const f of cfg.seekFractions) {
      const target = video.duration * f;
      const seeked = once(video, "seeked", 20000);
      video.currentTime = target;
      const how = await seeked;
      const at = video.currentTime;
      await sleep(cfg.playSeconds * 1000);
      seeks.push([how, Math.round(target * 10) / 10, Math.round(at * 10) / 10, Math.round(video.currentTime * 10) / 10]);
    }
    post({ type: "result", name: "seeks", value: seeks });
    post({ type: "memory", label: "play" });
    post({ type: "done" });
  }
  window.addEventListener("load", () => run().catch((e) => (post({ type: "result", name: "error", value: String(e) }), post({ type: "done" }))));
})();
