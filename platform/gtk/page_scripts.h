#pragma once
// Scripts the window runs in the page before the page's own.
#include <string>

namespace nabrisk::app {

// window.__NABRISK_BRIDGE__: calls through the "nabrisk" message handler
// (answered with a JSON envelope), event listeners, the asset URL base.
std::string bridge_script(const std::string& asset_base);

// Primary-button clicks on http(s)/mailto/tel links open in the system's
// handler when the link targets "_blank" or Ctrl or Shift is held (and
// neither Meta nor Alt).
std::string opener_script();

// window.alert and window.confirm answered by the dialog plugin; confirm
// answers through a promise.
std::string dialog_script();

}  // namespace nabrisk::app
