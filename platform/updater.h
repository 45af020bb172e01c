#pragma once
// The updater plugin's operations: check the update manifest, download and
// verify the offered package, install it over the running executable.
#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::platform::updater {

// The offered update as {version, notes, date}, or null when there is none.
Result<Json> check(const Json& args);
Result<Json> download(AppHandle& app, const Json& args);
Result<Json> install(const Json& args);
Result<Json> download_and_install(AppHandle& app, const Json& args);

}  // namespace nabrisk::platform::updater
