// Stand-in native bridge for page runs in a plain browser: fixed answers,
// and window.__emit(event, payload) to send events.
(() => {
  const handlers = new Map();
  const answers = {
    is_store_build: false,
    "plugin:updater|check": null,
    whisper_status: { binary: null, models: [], vc_runtime: true },
    support_info: { version: "26.0.3", os: "linux", arch: "x86_64", install_source: "direct" },
    ffmpeg_status: { found: true, source: "path" },
    ...(window.__E2E_ANSWERS__ || {}),
  };
  window.__calls = [];
  window.__NABRISK_BRIDGE__ = {
    async call(cmd, args) {
      window.__calls.push({ cmd, args });
      if (!(cmd in answers)) throw `Command ${cmd} not found`;
      const a = answers[cmd];
      return typeof a === "function" ? a(args) : a;
    },
    async listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return () => handlers.get(event).delete(handler);
    },
    assetBase() {
      return location.origin + "/asset/";
    },
  };
  window.__emit = (event, payload) => {
    for (const h of handlers.get(event) || []) h({ event, payload });
  };
})();
