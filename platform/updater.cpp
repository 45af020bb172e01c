#include "platform/updater.h"

#include "shell/not_implemented.h"

namespace nabrisk::platform::updater {

Result<Json> check(const Json&) { return not_implemented("plugin:updater|check"); }
Result<Json> download(AppHandle&, const Json&) { return not_implemented("plugin:updater|download"); }
Result<Json> install(const Json&) { return not_implemented("plugin:updater|install"); }
Result<Json> download_and_install(AppHandle&, const Json&) {
    return not_implemented("plugin:updater|download_and_install");
}

}  // namespace nabrisk::platform::updater
