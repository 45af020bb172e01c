/*
 * Exposes the updater plugin's four operations by forwarding each one to a single shared
 * self_update::Updater. That updater is built on first use from the update endpoint setting and
 * the build's key, version and product name. Operations that only report success or failure return
 * JSON null on success. check passes the updater's own answer straight through.
 */
#include "platform/updater.h"

#include <string_view>

#include "nabrisk/build_settings.h"
#include "platform/relaunch.h"
#include "platform/self_update.h"
#include "shell/settings.h"

namespace nabrisk::platform::updater {
namespace {

static_assert(std::string_view(build::kUpdatePackageForm) == "executable",
              "the updater installs a package that is the executable itself");

// Built once, on the first call from any operation, so the endpoint and the plain-http choice are
// read then and later changes to them are not seen.
self_update::Updater& the_updater() {
    static self_update::Updater instance([] {
        self_update::UpdaterConfig c;
        c.endpoint = settings::get(settings::Setting::UpdateEndpoint);
        c.public_key = build::kUpdatePubkey;
        c.current_version = build::kVersion;
        c.executable = running_executable_path();
        c.user_agent = build::kProductName;
        // Plain http only where the endpoint may point at a local test server.
        c.allow_plain_http = settings::test_overrides_allowed();
        return c;
    }());
    return instance;
}

Result<Json> done(Status s) {
    if (!s) return std::move(s).take_error();
    return Json(nullptr);
}

}  // namespace

Result<Json> check(const Json&) { return the_updater().check(); }
Result<Json> download(AppHandle&, const Json&) { return done(the_updater().download()); }
Result<Json> install(const Json&) { return done(the_updater().install()); }
Result<Json> download_and_install(AppHandle&, const Json&) { return done(the_updater().download_and_install()); }

}  // namespace nabrisk::platform::updater
