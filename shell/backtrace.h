#pragma once
// Stack traces of the current thread for panic records, symbolised with the
// debug information of the loaded modules where there is some.
#include <string>

namespace nabrisk::backtrace {

struct StackTrace {
    static constexpr int kMaxFrames = 100;
    void* frames[kMaxFrames];
    int count = 0;
};

// The return addresses of the calling thread's stack, innermost first,
// without the `skip` innermost frames (this function not counted).
StackTrace capture(int skip = 0);

struct Symbolized {
    // Where the failure happened: "file:line" of the first frame that is not
    // inside the panic machinery (its function name when the debug
    // information has no line), or "" when no frame can be named.
    std::string location;
    // One numbered line per frame: "   N: function" and, where the debug
    // information knows it, "             at file:line"; frames without a
    // symbol show their address and module.
    std::string text;
};
Symbolized symbolize(const StackTrace& trace);

// From now on every exception thrown on any thread keeps the stack of its
// throw point (see thrown_with), so that a handler further up can still
// report where it came from. Off until called, costing nothing until then.
void keep_throw_stacks();

// The stack at which the exception currently being handled on this thread
// was thrown, when it was thrown on this thread while keep_throw_stacks was
// on. Call only inside a catch block or a terminate handler.
bool throw_stack_of_current_exception(StackTrace& out);

}  // namespace nabrisk::backtrace
