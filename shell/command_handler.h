#pragma once
// The single entry through which every application command of the page
// reaches the back end.
#include <functional>
#include <memory>
#include <string>

#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk {

// Called exactly once per handled call, from whichever thread finished it.
using Responder = std::function<void(Result<Json>)>;

struct CommandCall {
    std::string name;
    Json payload;                // the argument object
    bool bytes_payload = false;  // the platform carried raw bytes instead
};

// Runs a synchronous command in place, or starts an asynchronous one as a
// task and returns at once. Returns false (and answers nothing) for a name
// that is not in the table.
bool command_handler(const std::shared_ptr<AppHandle>& app, CommandCall call, Responder respond);

// command_handler, answering "Command NAME not found" for unknown names, as
// the platform does.
void dispatch(const std::shared_ptr<AppHandle>& app, CommandCall call, Responder respond);

// Whether the name is an asynchronous command of the table.
bool is_async_command(std::string_view name);

}  // namespace nabrisk
