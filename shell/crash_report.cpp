/*
 * Installs the process's crash reporting and carries out its two paths. Panics and uncaught
 * exceptions go through record_panic, reached from the chained panic hook and from the terminate
 * handler; it picks a stack trace, symbolises it and appends a record. Fatal signals land in
 * on_fatal_signal, which lets one thread write a minidump and a native crash record from buffers
 * prepared at installation, then re-sends the signal with its default action.
 * install_native_crash_filter must run before a crash, and each thread needs
 * prepare_thread_for_crash_recording to get an alternate stack.
 */
#include "shell/crash_report.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "platform/folders.h"
#include "shell/backtrace.h"
#include "shell/crash_record.h"
#include "shell/native_crash.h"
#include "shell/panic.h"

namespace nabrisk {

namespace ss = platform::sigsafe;
namespace md = platform::minidump;

// ---- native crash steps ---------------------------------------------------

namespace crash {

void write_crash_dump(ss::FixedText& outcome, const char* dir, const md::Crash& crash, std::string_view maps) {
    if (!ss::create_dir_all(dir)) {
        outcome.add(kNoDumpNoDir);
        return;
    }
    ss::StaticText<4400> path;
    path.add(dir).add('/');
    // Two crashes in the same second get the same name; the file is opened with O_TRUNC, so the
    // later dump replaces the earlier one.
    add_dump_file_name(path, crash.time);
    // Dumps hold process memory: readable by the user only.
    int fd = path.truncated() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        outcome.add(kNoDumpNoFile);
        return;
    }
    int failure = md::write(fd, crash, maps);
    // A failed dump is deleted, so prune_dumps never counts a partial file. Pruning runs only
    // after a dump was written.
    if (failure != 0) {
        ::unlink(path.c_str());
        add_dump_failed_outcome(outcome, failure);
    } else {
        prune_dumps(dir);
        outcome.add(path.view());
    }
    ::close(fd);
}

void record_native_crash(const char* dir, const md::Crash& crash, std::string_view maps) {
    // The faulting instruction address is read from the saved x86-64 register context, and is 0
    // when there is no context.
    const uint64_t address = crash.context ? static_cast<uint64_t>(crash.context->uc_mcontext.gregs[REG_RIP]) : 0;
    ss::StaticText<4400> outcome;
    // The dump is written before the log record so that the record can name its outcome.
    write_crash_dump(outcome, dir, crash, maps);
    std::string_view module = md::module_at(maps, address);
    if (module.empty()) module = "<unknown module>";
    ss::StaticText<9000> text;
    add_native_crash_text(text, static_cast<uint32_t>(crash.signal), address, module, outcome.view());
    append_crash_record_in(dir, text.view(), ss::unix_seconds_now());
}

}  // namespace crash

namespace {

// ---- unrecoverable internal errors ----------------------------------------

// Set by the terminate handler for the hook it is about to run.
thread_local const backtrace::StackTrace* pending_trace = nullptr;

std::string thread_name() {
    char name[32] = "";
    // A thread without a name, or one whose name lookup fails, shows as <unnamed>.
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || !*name) return "<unnamed>";
    return name;
}

std::string type_name_of_current_exception() {
    // Returns empty when no exception is being handled, and falls back to the mangled name when
    // demangling fails.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "";
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                    &std::free);
    return status == 0 && out ? out.get() : type->name();
}

void record_panic(const std::optional<std::string>& message) noexcept {
    try {
        backtrace::StackTrace trace;
        // The trace is the one on_terminate already captured, else the throw point kept by
        // keep_throw_stacks, else the current stack without two frames.
        if (pending_trace)
            trace = *pending_trace;
        else if (!backtrace::throw_stack_of_current_exception(trace))
            trace = backtrace::capture(2);  // without this function and the hook
        backtrace::Symbolized symbols = backtrace::symbolize(trace);
        std::string description = "thread '" + thread_name() + "' panicked";
        if (!symbols.location.empty()) description += " at " + symbols.location;
        description += ":\n";
        // Without a message, the type of the exception being handled is named, if there is one.
        if (message) {
            description += *message;
        } else if (std::string type = type_name_of_current_exception(); !type.empty()) {
            description += "an exception of type " + type;
        } else {
            description += "(no message)";
        }
        crash::append_crash_record(crash::panic_record_text(description, symbols.text));
    } catch (...) {
        // Recording never reports its own failures.
    }
}

std::terminate_handler previous_terminate = nullptr;
thread_local bool terminating = false;

// terminating is per thread and guards against re-entry if reporting ends in std::terminate again.
// A re-entered call skips straight to the previous handler and abort.
[[noreturn]] void on_terminate() {
    if (!terminating) {
        terminating = true;
        backtrace::StackTrace trace;
        std::optional<std::string> message;
        if (std::current_exception()) {
            if (!backtrace::throw_stack_of_current_exception(trace)) trace = backtrace::capture(1);
            std::string what;
            if (auto m = current_exception_message()) what = ": " + *m;
            message =
                "std::terminate called after throwing an instance of '" + type_name_of_current_exception() + "'" + what;
        } else {
            trace = backtrace::capture(1);
            message = "std::terminate called without an active exception";
        }
        // report_panic runs the hook chain, whose record_panic reads this pointer. It is cleared
        // right after because trace lives in this frame.
        pending_trace = &trace;
        report_panic(message);
        pending_trace = nullptr;
        // The abort that follows is this failure's end, not a second crash.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(SIGABRT, &dfl, nullptr);
    }
    if (previous_terminate) previous_terminate();
    std::abort();
}

// ---- native crashes ---------------------------------------------------------

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};
constexpr size_t kAltStackBytes = 256 * 1024;

// Taken at installation, since the handler may not allocate.
char crash_logs_dir[4096];
// The memory map read at the crash.
char maps_buffer[4 << 20];
// The thread recording a crash (0 while none is).
std::atomic<int> recording_thread{0};

// Lets the signal do what it would have done without us: end the process.
void end_by_signal(int signal) {
    // The action is reset to default first, so the re-sent signal ends the process instead of
    // entering on_fatal_signal again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    // Blocked while the handler runs; delivered as soon as it returns.
    ::syscall(SYS_tgkill, ::getpid(), ss::current_thread_id(), signal);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
    const int me = ss::current_thread_id();
    int expected = 0;
    // The first thread to crash stores its id and records; the exchange fails for every later
    // crash.
    if (!recording_thread.compare_exchange_strong(expected, me)) {
        if (expected != me) {
            // Another thread is recording; it ends the process when done.
            for (;;) ::sleep(1);
        }
        // A crash inside the recorder itself: end at once, without a record.
        end_by_signal(signal);
        return;
    }
    md::Crash crash;
    crash.signal = signal;
    crash.signal_code = info ? info->si_code : 0;
    crash.fault_address = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    crash.context = static_cast<const ucontext_t*>(context);
    crash.thread_id = me;
    crash.process_id = ::getpid();
    crash.time = ss::unix_seconds_now();
    // The memory map is read at crash time into the static buffer, since the loaded modules can
    // change after installation. A failed read gives an empty map.
    long n = ss::read_file("/proc/self/maps", maps_buffer, sizeof maps_buffer);
    std::string_view maps(maps_buffer, n > 0 ? static_cast<size_t>(n) : 0);
    crash::record_native_crash(crash_logs_dir, crash, maps);
    end_by_signal(signal);
}

struct AltStack {
    void* memory = nullptr;
    // Runs at thread exit for a thread that got its stack here, switching the alternate stack off
    // before its memory is unmapped.
    ~AltStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, kAltStackBytes);
    }
};
thread_local AltStack alt_stack;

}  // namespace

void install_panic_hook() {
    static std::once_flag once;
    std::call_once(once, [] {
        backtrace::keep_throw_stacks();
        // previous is filled with the old hook only after take_and_set_panic_hook returns it. It
        // is shared so the new hook, created before that, can still chain to it.
        auto previous = std::make_shared<PanicHook>();
        *previous = take_and_set_panic_hook([previous](const std::optional<std::string>& message) {
            record_panic(message);
            if (*previous) (*previous)(message);
        });
        previous_terminate = std::set_terminate(on_terminate);
    });
}

void prepare_thread_for_crash_recording() {
    // Does nothing if this thread already has an alternate stack, whether made here or elsewhere.
    // On any failure the thread is left with none.
    if (alt_stack.memory) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // has one
    // Handlers use SA_ONSTACK, so a thread whose own stack overflowed still has room to record.
    void* memory = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kAltStackBytes);
        return;
    }
    alt_stack.memory = memory;
}

void install_native_crash_filter() {
    std::string dir = platform::logs_dir();
    // The path is copied now because the signal handler cannot call logs_dir. A path too long for
    // the buffer is not copied.
    if (dir.size() < sizeof crash_logs_dir) std::memcpy(crash_logs_dir, dir.c_str(), dir.size() + 1);
    md::remember_system_facts();
    prepare_thread_for_crash_recording();
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // The mask is empty, but the delivered signal itself stays blocked while its handler runs,
    // which end_by_signal relies on.
    for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

int run_startup_guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (...) {
        // An exception escaping startup is reported like a panic and turned into the startup exit
        // code instead of reaching std::terminate.
        report_panic(current_exception_message());
        return kStartupPanicExitCode;
    }
}

}  // namespace nabrisk
