// Drives the real window through the page's own bridge and reports every
// finding as {"type":"result","name":...,"value":...}; the C++ test judges.
(function () {
  "use strict";
  const cfg = window.__HARNESS__;
  const post = (m) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(m));
  const report = (name, value) => post({ type: "result", name, value });
  const settle = (p) =>
    p.then(
      (value) => ({ ok: true, value }),
      (error) => ({ ok: false, error: typeof error === "string" ? error : "non-string: " + String(error) }),
    );
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const waitFor = async (test, ms) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (test()) return true;
      await sleep(50);
    }
    return test();
  };
  const once = (el, event, ms) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => resolve("timeout"), ms);
      el.addEventListener(event, () => (clearTimeout(timer), resolve(event)), { once: true });
      el.addEventListener("error", () => (clearTimeout(timer), resolve("error")), { once: true });
    });

  async function run() {
    const B = window.__NABRISK_BRIDGE__;
    report("location", window.location.href);
    report("size", [window.innerWidth, window.innerHeight]);
    report("page_mounted", await waitFor(() => document.querySelector("#root > .app") !== null, 10000));
    report("support_info", await settle(B.call("support_info", {})));

    // Calls: synchronous, unknown, argument errors (synchronous and from a task).
    report("is_store_build", await settle(B.call("is_store_build", {})));
    report("unknown", await settle(B.call("no_such_command", {})));
    report("case", await settle(B.call("Is_store_build", {})));
    report("sync_arg_error", await settle(B.call("file_exists", {})));
    report("async_arg_error", await settle(B.call("probe_video", { path: 5 })));
    // Calls are answered in the order they were made when they are synchronous.
    const order = [];
    await Promise.all(
      [0, 1, 2, 3, 4].map((i) => B.call("is_store_build", {}).then(() => order.push(i))),
    );
    report("sync_order", order);

    // Events sent from a worker thread reach the listener, in order.
    const got = [];
    const unlisten = await B.listen("harness_event", (e) => got.push(e.payload.n));
    post({ type: "emit", count: 300 });
    await waitFor(() => got.length >= 300, 10000);
    unlisten();
    report("events", { count: got.length, ordered: got.every((n, i) => n === i) });
    post({ type: "emit", count: 5 });
    await sleep(500);
    report("events_after_unlisten", got.length);

    // Plugins: routes, permissions and refusals.
    report("open_url_file", await settle(B.call("plugin:opener|open_url", { url: "file:///etc/passwd" })));
    report("open_url_js", await settle(B.call("plugin:opener|open_url", { url: "javascript:alert(1)" })));
    report("reveal_missing", await settle(B.call("plugin:opener|reveal_item_in_dir", { path: cfg.dir + "/nothing-here" })));
    report("dialog_ask", await settle(B.call("plugin:dialog|ask", { message: "x" })));
    report("no_plugin", await settle(B.call("plugin:nothing|open", {})));
    report("process_exit", await settle(B.call("plugin:process|exit", {})));
    const update = await Promise.race([settle(B.call("plugin:updater|check", {})), sleep(20000).then(() => "timeout")]);
    report("updater_check_settles", update !== "timeout" && (update.ok || typeof update.error === "string"));

    // The link-click rule: which clicks the opener takes over (it then
    // cancels the web view's own handling).
    const clickCases = [
      ["https://example.invalid/a", "_blank", {}],
      ["https://example.invalid/a", "", {}],
      ["https://example.invalid/a", "", { ctrlKey: true }],
      ["mailto:someone@example.invalid", "", { shiftKey: true }],
      ["tel:+15550100", "_blank", {}],
      ["https://example.invalid/a", "_blank", { altKey: true }],
      ["https://example.invalid/a", "_blank", { metaKey: true }],
      ["https://example.invalid/a", "_blank", { button: 1 }],
      ["file:///etc/passwd", "_blank", {}],
      ["ftp://example.invalid/", "_blank", {}],
    ];
    // Untrusted clicks still follow links, so whatever the rule lets through
    // meets the navigation policy (refused) instead.
    const taken = [];
    for (const [href, target, extra] of clickCases) {
      const a = document.createElement("a");
      a.href = href;
      if (target) a.target = target;
      a.textContent = "link";
      document.body.appendChild(a);
      const ev = new MouseEvent("click", Object.assign({ bubbles: true, cancelable: true, button: 0 }, extra));
      a.dispatchEvent(ev);
      a.remove();
      taken.push(ev.defaultPrevented);
    }
    await sleep(300);
    report("link_rule", taken);
    report("location_after_links", window.location.href);

    // Dialogs through the stand-in; confirm answers through a promise.
    report("open_dialog", await settle(B.call("plugin:dialog|open", { options: { multiple: true, title: "Pick" } })));
    const confirmed = window.confirm("Replace it?");
    report("confirm_is_promise", typeof confirmed.then === "function");
    report("confirm_yes", await confirmed);
    report("confirm_no", await window.confirm("Again?"));
    window.alert("Hello");
    await sleep(200);

    // Asset URLs: fetch, a missing file, an image, a video with seeking.
    const base = B.assetBase();
    report("asset_base", base);
    const url = (p) => base + encodeURIComponent(p);
    const json = await settle(fetch(url(cfg.json)).then(async (r) => ({ status: r.status, text: await r.text() })));
    report("fetch_json", json);
    const ranged = await settle(
      fetch(url(cfg.json), { headers: { Range: "bytes=2-5" } }).then(async (r) => ({
        status: r.status,
        text: await r.text(),
        range: r.headers.get("Content-Range"),
      })),
    );
    report("fetch_range", ranged);
    const missing = await settle(fetch(url(cfg.dir + "/missing.json")).then((r) => r.status));
    report("fetch_missing", missing);

    const img = new Image();
    img.src = url(cfg.image);
    report("image", [await once(img, "load", 10000), img.naturalWidth, img.naturalHeight]);

    const video = document.createElement("video");
    video.preload = "metadata";
    video.muted = true;
    video.style.cssText = "position:fixed;right:10px;bottom:10px;width:480px;height:270px;background:#000";
    document.body.appendChild(video);
    video.src = url(cfg.video);
    report("video_metadata", [await once(video, "loadedmetadata", 20000), video.duration, video.videoWidth]);
    const seeks = [];
    for (const t of cfg.seeks) {
      const seeked = once(video, "seeked", 20000);
      video.currentTime = t;
      seeks.push([await seeked, video.currentTime]);
    }
    report("video_seeks", seeks);
    video.play();  // never awaited: after a seek the promise may not settle
    const from = video.currentTime;
    await waitFor(() => video.currentTime > from + 0.5, 10000);
    report("video_plays", video.currentTime > from + 0.5);

    const missingVideo = document.createElement("video");
    missingVideo.preload = "metadata";
    missingVideo.src = url(cfg.dir + "/missing.mp4");
    report("video_missing", [await once(missingVideo, "loadedmetadata", 20000), missingVideo.error && missingVideo.error.code]);

    post({ type: "shell", name: "screenshot", argv: ["import", "-window", "root", cfg.screenshot] });
    post({ type: "hints" });
    post({ type: "shell", name: "tree", argv: ["xwininfo", "-root", "-tree"] });

    // Files dragged in from another window: enter and drop carry the paths
    // in order, over comes in between; dragged out again, a leave.
    const drops = [];
    const summary = () => {
      const out = [];
      for (const d of drops) {
        const item = d.type === "enter" || d.type === "drop" ? [d.type, d.paths] : d.type;
        if (!(item === "over" && out[out.length - 1] === "over")) out.push(item);
      }
      return out;
    };
    await B.listen("nabrisk://drag-drop", (e) => drops.push(e.payload));
    post({ type: "drag", paths: [cfg.video, cfg.image], drop: true });
    await waitFor(() => drops.some((d) => d.type === "drop"), 15000);
    await sleep(800);
    report("drag_drop", summary());
    report("location_after_drop", window.location.href);
    drops.length = 0;
    post({ type: "drag", paths: [cfg.json], drop: false });
    await waitFor(() => drops.some((d) => d.type === "leave"), 15000);
    await sleep(1500);
    report("drag_leave", summary());

    // Navigation away from the page is refused; the page stays alive.
    window.location.href = "file:///etc/passwd";
    await sleep(300);
    window.location.href = "https://example.invalid/";
    await sleep(700);
    report("after_navigation", [window.location.href, typeof window.__NABRISK_BRIDGE__]);
    post({ type: "done" });
  }

  window.addEventListener("load", () => {
    run().catch((e) => {
      report("script_error", String(e && e.stack ? e.stack : e));
      post({ type: "done" });
    });
  });
})();
