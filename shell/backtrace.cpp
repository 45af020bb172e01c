#include "shell/backtrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <dwarf.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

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
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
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

    // The frames of one return address, innermost first: the functions
    // inlined at that point, then the function that holds them.
    std::vector<Frame> lookup(void* return_address) const {
        Frame f;
        f.address = reinterpret_cast<uintptr_t>(return_address);
        // A return address points after the call; look up the call itself.
        Dwarf_Addr pc = f.address ? f.address - 1 : 0;
        Dwfl_Module* mod = dwfl_ ? dwfl_addrmodule(dwfl_, pc) : nullptr;
        if (mod) {
            if (const char* m = dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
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
        if (f.function.empty()) {
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(pc), &info)) {
                if (info.dli_sname) f.function = demangle(info.dli_sname);
                if (f.module.empty() && info.dli_fname) f.module = info.dli_fname;
            }
        }
        std::vector<Frame> frames;
        if (mod) expand_inlined(mod, pc, f, frames);
        if (frames.empty()) frames.push_back(f);
        return frames;
    }

private:
    static std::string die_function_name(Dwarf_Die* die) {
        Dwarf_Attribute attr;
        if (dwarf_attr_integrate(die, DW_AT_linkage_name, &attr) ||
            dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr))
            if (const char* linkage = dwarf_formstring(&attr)) return demangle(linkage);
        const char* name = dwarf_diename(die);
        return name ? name : "";
    }

    // Splits the frame at `pc` into the chain of inlined calls that the
    // debug information records there.
    static void expand_inlined(Dwfl_Module* mod, Dwarf_Addr pc, const Frame& outer, std::vector<Frame>& out) {
        Dwarf_Addr bias = 0;
        Dwarf_Die* cu = dwfl_module_addrdie(mod, pc, &bias);
        if (!cu) return;
        Dwarf_Die* scopes = nullptr;
        int n = dwarf_getscopes(cu, pc - bias, &scopes);
        if (n <= 0) return;
        int innermost = -1;
        for (int i = 0; i < n && innermost < 0; ++i) {
            int tag = dwarf_tag(&scopes[i]);
            if (tag == DW_TAG_inlined_subroutine) innermost = i;
            if (tag == DW_TAG_subprogram) break;  // nothing inlined here
        }
        // The concrete chain of scopes around the innermost inlined call.
        Dwarf_Die* chain = nullptr;
        int m = innermost < 0 ? 0 : dwarf_getscopes_die(&scopes[innermost], &chain);
        std::free(scopes);
        Dwarf_Files* files = nullptr;
        size_t file_count = 0;
        dwarf_getsrcfiles(cu, &files, &file_count);
        // The innermost code's own line; each inlined call moves the line
        // to its call site in the next function out.
        std::string file = outer.file;
        int line = outer.line;
        for (int i = 0; i < m; ++i) {
            int tag = dwarf_tag(&chain[i]);
            if (tag != DW_TAG_inlined_subroutine && tag != DW_TAG_subprogram) continue;
            Frame f = outer;
            if (tag == DW_TAG_inlined_subroutine || outer.function.empty()) f.function = die_function_name(&chain[i]);
            f.file = file;
            f.line = line;
            out.push_back(f);
            if (tag == DW_TAG_subprogram) break;
            Dwarf_Attribute attr;
            Dwarf_Word call_file = 0, call_line = 0;
            file = dwarf_formudata(dwarf_attr(&chain[i], DW_AT_call_file, &attr), &call_file) == 0 && files &&
                           call_file < file_count
                       ? std::string(dwarf_filesrc(files, call_file, nullptr, nullptr) ?: "")
                       : std::string();
            line = dwarf_formudata(dwarf_attr(&chain[i], DW_AT_call_line, &attr), &call_line) == 0
                       ? static_cast<int>(call_line)
                       : 0;
        }
        std::free(chain);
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
        for (const Frame& f : symbols.lookup(trace.frames[i])) {
            // The failure's place: the first frame of our own code, not of the
            // panic machinery or a library's header.
            if (result.location.empty() && !f.function.empty() && !is_panic_machinery(f.function) &&
                f.file.rfind("/usr/include/", 0) != 0)
                result.location = f.file.empty() ? f.function : fmt::format("{}:{}", f.file, f.line);
            if (!f.function.empty())
                out += fmt::format("{:>4}: {}\n", i, f.function);
            else
                out +=
                    fmt::format("{:>4}: {:#x} in {}\n", i, f.address, f.module.empty() ? "<unknown module>" : f.module);
            if (!f.file.empty()) out += fmt::format("             at {}:{}\n", f.file, f.line);
        }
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
