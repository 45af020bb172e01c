#pragma once
// Unrecoverable internal errors ("panics"): an exception escaping a task's
// work, std::terminate, or an explicit panic(). The installed hook records
// them (crash log) and then calls the hook that was installed before it.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace nabrisk {

// The message is absent when the error carried none.
using PanicHook = std::function<void(const std::optional<std::string>& message)>;

// Replaces the process-wide hook and returns the one installed before it.
// The initial hook prints "thread '<name>' panicked: <message>" on stderr.
PanicHook take_and_set_panic_hook(PanicHook hook);

// Runs the current hook on the calling thread.
void report_panic(const std::optional<std::string>& message);

// An explicit unrecoverable internal error.
class PanicError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
[[noreturn]] void panic(const std::string& message);

// The message of the exception being handled (std::exception::what()), or
// none for exceptions of other types. Call only inside a catch block.
std::optional<std::string> current_exception_message();

}  // namespace nabrisk
