/*
 * Builds the JavaScript injected before the page's own code. The bridge script defines a frozen,
 * non-configurable window.__NABRISK_BRIDGE__. The opener and dialog scripts reach the
 * plugin:opener and plugin:dialog commands through its call function. dialog_script reads the
 * bridge as soon as it runs, so it depends on the bridge script having run first.
 */
#include "platform/gtk/page_scripts.h"

#include "shell/json.h"

namespace nabrisk::app {

// asset_base is embedded as a JSON string literal, so quotes or backslashes in it cannot break the
// script. call posts {cmd, args} as a string, with missing args sent as {}, and expects the reply
// to be JSON carrying ok plus value or error. A second run returns early. listen wraps fn, so the
// same function registered twice fires twice and each unlisten removes only its own entry.
std::string bridge_script(const std::string& asset_base) {
    return R"JS((function () {
  "use strict";
  if (window.__NABRISK_BRIDGE__) return;
  var handler = window.webkit.messageHandlers.nabrisk;
  var listeners = new Map();
  var assetBase = )JS" + to_compact_json(Json(asset_base)) + R"JS(;
  function call(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(message).then(function (raw) {
      var answer = JSON.parse(raw);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  function listen(event, fn) {
    var set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    var entry = function (e) { fn(e); };
    set.add(entry);
    return Promise.resolve(function () { set.delete(entry); });
  }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (fn) {
      try { fn({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, "__NABRISK_BRIDGE__", {
    value: Object.freeze({
      call: call,
      listen: listen,
      assetBase: function () { return assetBase; },
      __dispatch: dispatch,
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";
}

// Listens on window in the bubbling phase, so a page handler that already called preventDefault
// takes precedence. The link is resolved against the current location, unparsable hrefs are
// ignored, and bridge failures are only logged.
std::string opener_script() {
    return R"JS((function () {
  "use strict";
  var schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var el = e.target;
    var a = el && el.closest ? el.closest("a") : null;
    if (!a || !a.href) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    e.preventDefault();
    window.__NABRISK_BRIDGE__.call("plugin:opener|open_url", { url: url.href }).catch(function (err) {
      console.error(err);
    });
  });
})();
)JS";
}

// alert returns at once without waiting for the dialog. confirm resolves true only when the dialog
// answers with exactly the OK label, so any other answer or a closed dialog gives false.
std::string dialog_script() {
    return R"JS((function () {
  "use strict";
  var bridge = window.__NABRISK_BRIDGE__;
  window.alert = function (message) {
    bridge.call("plugin:dialog|message", { message: String(message === undefined ? "" : message), options: {} })
      .catch(function (err) { console.error(err); });
  };
  window.confirm = function (message) {
    var buttons = { ok: "OK", cancel: "Cancel" };
    return bridge
      .call("plugin:dialog|message", {
        message: String(message === undefined ? "" : message),
        options: { buttons: buttons },
      })
      .then(function (label) { return label === buttons.ok; });
  };
})();
)JS";
}

}  // namespace nabrisk::app
