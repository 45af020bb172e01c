#include "shell/backtrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

namespace nabrisk::backtrace {
namespace {

std::atomic<bool> keeping_throw_stacks{false};

struct ThrowStack {
    const void* object = nullptr;
    StackTrace trace;
};
thread_local ThrowStack last_throw;

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct Frame {
    uintptr_t address = 0;
    std::string function;  // "" when unknown
    std::string file;      // "" when unknown
    int line = 0;
    std::string module;
};

// Symbolises return addresses with the modules loaded in this process.
class Symbolizer {
public:
    Symbolizer() {
        // Separate debug files are looked up on this machine by build id
        // only: the standard lookup may ask a debuginfod server over the
        // network, which has no place in crash recording.
        static char* debuginfo_path = nullptr;
        static const Dwfl_Callbacks callbacks = {
            dwfl_linux_proc_find_elf,
            dwfl_build_id_find_debuginfo,
            nullptr,
            &debuginfo_path,
        };
        dwfl_ = dwfl_begin(&callbacks);
        if (!dwfl_) return;
        if (dwfl_linux_proc_report(dwfl_, getpid()) != 0 || dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
            dwfl_end(dwfl_);
            dwfl_ = nullptr;
        }
    }
    ~Symbolizer() {
        if (dwfl_) dwfl_end(dwfl_);
    }
    Symbolizer(const Symbolizer&) = delete;
    Symbolizer& operator=(const Symbolizer&) = delete;

    Frame lookup(void* return_address) const {
        Frame f;
        f.address = reinterpret_cast<uintptr_t>(return_address);
        // A return address points after the call; look up the call itself.
        Dwarf_Addr pc = f.address ? f.address - 1 : 0;
        if (dwfl_) {
            if (Dwfl_Module* mod = dwfl_addrmodule(dwfl_, pc)) {
                if (const char* m = dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr))
                    f.module = m;
                if (const char* name = dwfl_module_addrname(mod, pc)) f.function = demangle(name);
                if (Dwfl_Line* line = dwfl_module_getsrc(mod, pc)) {
                    int lineno = 0;
                    if (const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr)) {
                        f.file = file;
                        f.line = lineno;
                    }
                }
            }
        }
        if (f.function.empty()) {
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(pc), &info)) {
                if (info.dli_sname) f.function = demangle(info.dli_sname);
                if (f.module.empty() && info.dli_fname) f.module = info.dli_fname;
            }
        }
        return f;
    }

private:
    Dwfl* dwfl_ = nullptr;
};

bool is_panic_machinery(const std::string& function) {
    return function.rfind("nabrisk::panic(", 0) == 0 || function.rfind("std::__throw_", 0) == 0 ||
           function.rfind("__cxa_", 0) == 0 || function.rfind("std::terminate", 0) == 0 ||
           function.rfind("__gnu_cxx::__verbose_terminate_handler", 0) == 0 ||
           function.rfind("std::__terminate", 0) == 0 || function.rfind("nabrisk::crash::", 0) == 0;
}

}  // namespace

__attribute__((noinline)) StackTrace capture(int skip) {
    StackTrace t;
    void* raw[StackTrace::kMaxFrames + 8];
    int n = ::backtrace(raw, StackTrace::kMaxFrames + 8);
    int first = 1 + skip;  // this function
    for (int i = first; i < n && t.count < StackTrace::kMaxFrames; ++i) t.frames[t.count++] = raw[i];
    return t;
}

Symbolized symbolize(const StackTrace& trace) {
    Symbolizer symbols;
    Symbolized result;
    std::string& out = result.text;
    for (int i = 0; i < trace.count; ++i) {
        Frame f = symbols.lookup(trace.frames[i]);
        if (result.location.empty() && !f.function.empty() && !is_panic_machinery(f.function))
            result.location = f.file.empty() ? f.function : fmt::format("{}:{}", f.file, f.line);
        if (!f.function.empty())
            out += fmt::format("{:>4}: {}\n", i, f.function);
        else
            out += fmt::format("{:>4}: {:#x} in {}\n", i, f.address, f.module.empty() ? "<unknown module>" : f.module);
        if (!f.file.empty()) out += fmt::format("             at {}:{}\n", f.file, f.line);
    }
    if (!out.empty()) out.pop_back();  // the record adds its own line ends
    return result;
}

void keep_throw_stacks() {
    // Load the unwinder now rather than at the first throw.
    void* warm[2];
    ::backtrace(warm, 2);
    keeping_throw_stacks.store(true, std::memory_order_relaxed);
}

bool throw_stack_of_current_exception(StackTrace& out) {
    std::exception_ptr current = std::current_exception();
    if (!current || !last_throw.object) return false;
    // libstdc++'s exception_ptr is a single pointer to the thrown object.
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const void* object = nullptr;
    std::memcpy(&object, &current, sizeof object);
    if (object != last_throw.object) return false;
    out = last_throw.trace;
    return true;
}

}  // namespace nabrisk::backtrace

// Every `throw` goes through here (this definition takes the place of the C++
// runtime's, which it calls): while throw stacks are kept, the stack of the
// throw point is saved on the throwing thread before unwinding destroys it.
namespace __cxxabiv1 {
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
    using ThrowFn = void (*)(void*, std::type_info*, void (*)(void*));
    static const ThrowFn next = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (!next) std::abort();  // no C++ runtime to throw with
    if (nabrisk::backtrace::keeping_throw_stacks.load(std::memory_order_relaxed)) {
        nabrisk::backtrace::last_throw.object = object;
        nabrisk::backtrace::last_throw.trace = nabrisk::backtrace::capture(1);
    }
    next(object, type, destructor);
    __builtin_unreachable();
}
}  // namespace __cxxabiv1
