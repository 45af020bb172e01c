/*
 * Relaunches the running executable with its own arguments, stopping at the first failing step
 * with a "failed to restart: " prefix; the new pid is dropped.
 */
#include "platform/restart.h"

#include "platform/relaunch.h"

namespace nabrisk::platform {

Status start_replacement_process() {
    std::string program = running_executable_path();
    if (program.empty()) return err("failed to restart: the path of the running program is unknown");
    auto args = own_arguments();
    if (!args) return err("failed to restart: " + args.error());
    auto pid = start_program(program, *args);
    if (!pid) return err("failed to restart: " + pid.error());
    return {};
}

}  // namespace nabrisk::platform
