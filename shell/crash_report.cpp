#include "shell/crash_report.h"

namespace nabrisk {

// Filled in with the crash log.
void install_panic_hook() {}
void install_native_crash_filter() {}

}  // namespace nabrisk
