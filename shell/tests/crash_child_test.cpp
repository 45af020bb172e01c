// Crash recording end to end: a child program installs the recorders as
// start-up does and then fails; the tests read what it left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "shell/paths.h"
#include "tests/support.h"

// The process environment, copied so the child gets every variable except APPDATA.
extern char** environ;

using namespace nabrisk;
namespace fs = std::filesystem;

namespace {

// Only one outcome field is filled: exit_code stays -1 when a signal ended the child, and signal
// stays 0 when it exited normally.
struct ChildRun {
    int exit_code = -1;    // when it exited
    int signal = 0;        // when a signal ended it
    std::string out, err;  // standard output and error
    std::string logs;      // its logs folder
};

// The crash child is expected in the same folder as this test executable.
std::string child_path() { return *paths::parent(platform::executable_path()) + "/nabrisk-crash-child"; }

// Runs the crash child with APPDATA in `tmp`; its output goes to files there.
ChildRun run_child(const test::TempDir& tmp, const std::string& mode, const std::string& exe = child_path()) {
    ChildRun run;
    const std::string out = tmp / "stdout", err = tmp / "stderr";
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "APPDATA=", 8) != 0) env_strings.emplace_back(*e);
    env_strings.push_back("APPDATA=" + tmp.path());
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{exe, mode};
    // These pointers point into args, which stays alive until the spawn has returned.
    std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};

    // The children die of their signals on purpose: no core files.
    rlimit no_core{0, 0};
    // The limit is set on this test process and is inherited by every child it spawns afterwards.
    setrlimit(RLIMIT_CORE, &no_core);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a child that reads it sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno. Any nonzero value means no
    // child was started.
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + exe);
    int status = 0;
    // Blocks until the child has ended, so its output files and logs are complete before they are
    // read.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = test::read_file(out);
    run.err = test::read_file(err);
    // The folder the child writes records and dumps into under the APPDATA given to it.
    run.logs = tmp / "com.dunmere.nabrisk/logs";
    return run;
}

// A missing folder gives an empty list. The extension test is case-sensitive, and the order
// follows directory_iterator, which is unspecified.
std::vector<std::string> dumps_in(const std::string& dir) {
    std::vector<std::string> found;
    if (!fs::exists(dir)) return found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".dmp") found.push_back(e.path().string());
    return found;
}

std::string log_of(const ChildRun& run) {
    std::string path = run.logs + "/crash.log";
    // An absent log reads as empty text, so the regex checks fail and print it rather than
    // throwing.
    return fs::exists(path) ? test::read_file(path) : "";
}

// One record header: a UTC timestamp in brackets, then the app version line.
const char* kHeader = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\] app v26\.0\.3\n)";

// The native crash record with the given code and module; the address and
// the dump's path are captured.
std::smatch match_native_record(const std::string& log, const std::string& code, const std::string& module) {
    // The pattern is anchored at both ends, so the log must hold exactly one record ending in a
    // blank line. Group 1 captures the fault address and group 2 the dump path. The module is
    // inserted as a regex, so callers pass literal paths through escape_regex.
    std::regex pattern(std::string("^") + kHeader + "NATIVE CRASH: exception " + code +
                       " at (0x[0-9a-f]+)\nfaulting module: " + module + "\nminidump: (.*)\n\n$");
    std::smatch m;
    std::regex_match(log, m, pattern);
    return m;
}

std::string escape_regex(const std::string& text) {
    // Every regex metacharacter gets a backslash: $& stands for the whole match. For example,
    // "a.b" becomes "a\.b".
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(CrashChild, NullDereferenceLeavesARecordAndADumpThatLldbOpens) {
    test::TempDir tmp;
    ChildRun run = run_child(tmp, "null");
    EXPECT_EQ(run.signal, SIGSEGV);  // still dies of the signal
    std::string log = log_of(run);
    // The exception code is the signal number as eight hex digits: SIGSEGV is 11, which gives
    // 0x0000000b.
    auto m = match_native_record(log, "0x0000000b", escape_regex(child_path()));
    ASSERT_FALSE(m.empty()) << log;
    auto dumps = dumps_in(run.logs);
    ASSERT_EQ(dumps.size(), 1u);
    // The record names the very dump file that was written, and only one was written.
    EXPECT_EQ(m[2].str(), dumps[0]);
    // Ten digits match the seconds value used in dump names, as add_dump_file_name produces them.
    EXPECT_TRUE(std::regex_match(fs::path(dumps[0]).filename().string(), std::regex(R"(crash-\d{10}\.dmp)")));

    // The debugger shows the crashing thread stopped by the signal in the
    // function that dereferenced null, at the recorded address.
    const std::string lldb_out = tmp / "lldb.txt";
    // lldb opens the minidump as a core file in batch mode. Both of its output streams go to a
    // file, so a failure can be printed.
    std::string command =
        "lldb-14 --batch --no-lldbinit -c '" + dumps[0] + "' -o 'thread backtrace' >'" + lldb_out + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string bt = test::read_file(lldb_out);
    EXPECT_NE(bt.find("stop reason = signal SIGSEGV"), std::string::npos) << bt;
    // substr(2) drops the "0x" from the recorded address, and "0*" allows the zero padding lldb
    // puts before it.
    EXPECT_TRUE(std::regex_search(bt, std::regex("frame #0: 0x0*" + m[1].str().substr(2) +
                                                 " nabrisk-crash-child`.*crash_child_null_dereference")))
        << bt;
    // Frames reach main, so the dump holds the whole stack, not only the faulting frame.
    EXPECT_NE(bt.find("`main"), std::string::npos) << bt;
}

TEST(CrashChild, JumpToUnmappedAddressHasNoModule) {
    test::TempDir tmp;
    ChildRun run = run_child(tmp, "jump");
    EXPECT_EQ(run.signal, SIGSEGV);
    std::string log = log_of(run);
    auto m = match_native_record(log, "0x0000000b", "<unknown module>");
    ASSERT_FALSE(m.empty()) << log;
    // After a jump to an unmapped address, the fault address is the jump target itself, 0x1000. No
    // loaded module covers it.
    EXPECT_EQ(m[1].str(), "0x1000");
}

TEST(CrashChild, CrashesOnWorkerThreadsAreRecorded) {
    // The overflow needs the worker's alternate signal stack.
    for (const char* mode : {"worker-null", "worker-overflow"}) {
        // Each mode gets its own folder, so the count of dumps is per run.
        test::TempDir tmp;
        ChildRun run = run_child(tmp, mode);
        EXPECT_EQ(run.signal, SIGSEGV) << mode;
        std::string log = log_of(run);
        EXPECT_FALSE(match_native_record(log, "0x0000000b", escape_regex(child_path())).empty()) << mode << log;
        EXPECT_EQ(dumps_in(run.logs).size(), 1u) << mode;
    }
}

TEST(CrashChild, EachFatalSignalIsRecordedWithItsNumber) {
    struct Case {
        const char* mode;
        int signal;
        const char* code;
        std::string module;
    } cases[] = {
        {"abort", SIGABRT, "0x00000006", ".*/libc\\.so\\.6"},
        {"divide", SIGFPE, "0x00000008", escape_regex(child_path())},
        {"trap", SIGILL, "0x00000004", escape_regex(child_path())},
    };
    for (const auto& c : cases) {
        test::TempDir tmp;
        ChildRun run = run_child(tmp, c.mode);
        EXPECT_EQ(run.signal, c.signal) << c.mode;
        std::string log = log_of(run);
        EXPECT_FALSE(match_native_record(log, c.code, c.module).empty()) << c.mode << "\n" << log;
        EXPECT_EQ(dumps_in(run.logs).size(), 1u) << c.mode;
    }
}

TEST(CrashChild, PanicInBlockingWorkAnswersTheTaskTextAndLeavesOneRecord) {
    test::TempDir tmp;
    ChildRun run = run_child(tmp, "task-panic");
    // The panic becomes the task's answer and the child goes on to exit normally instead of dying.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(std::regex_match(run.out, std::regex("task \\d+ panicked with message \"boom\"\n"))) << run.out;
    // The handler installed before the recorder still prints its message.
    EXPECT_EQ(run.err, "thread 'nabrisk-worker' panicked: boom\n");
    std::string log = log_of(run);
    // Frame 0 must be the throwing function. "(.*\n)*.*\n\n$" accepts any further frames and
    // requires the closing blank line.
    std::regex record(std::string("^") + kHeader +
                      "TARVO PANIC: thread 'nabrisk-worker' panicked at .*crash_child\\.cpp:\\d+:\nboom\n"
                      "backtrace:\n   0: crash_child_throw_boom\n             at .*crash_child\\.cpp:\\d+\n"
                      "(.*\n)*.*\n\n$");
    EXPECT_TRUE(std::regex_match(log, record)) << log;
    // A panic leaves a text record only, with no minidump.
    EXPECT_TRUE(dumps_in(run.logs).empty());
}

TEST(CrashChild, ExplicitPanicIsRecordedWhereItWasRaised) {
    test::TempDir tmp;
    ChildRun run = run_child(tmp, "explicit-panic");
    // For an explicit panic, frame 0 is the panic function itself and the location is its caller
    // in crash_child.cpp.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("task \\d+ panicked with message \"broken invariant\"\n")));
    std::string log = log_of(run);
    EXPECT_TRUE(
        std::regex_search(log, std::regex("TARVO PANIC: thread 'nabrisk-worker' panicked at .*crash_child\\.cpp:\\d+:\n"
                                          "broken invariant\nbacktrace:\n   0: nabrisk::panic")))
        << log;
}

TEST(CrashChild, ThrowsInsideTheRuntimeLibraryKeepTheirStack) {
    test::TempDir tmp;
    ChildRun run = run_child(tmp, "library-throw");
    // The message comes from std::vector::at throwing out of range inside the standard library.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("task \\d+ panicked with message \"vector::_M_range_check.*\"\n")))
        << run.out;
    std::string log = log_of(run);
    // The calls inlined into the failing frame are listed one by one.
    EXPECT_TRUE(
        std::regex_search(log, std::regex(R"(\n   1: std::vector<int, std::allocator<int> >::at\(unsigned long\)\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("panicked at .*crash_child\\.cpp:\\d+:\nvector::_M_range_check")))
        << log;
}

TEST(CrashChild, TerminateIsRecordedOnceAsAPanic) {
    test::TempDir tmp;
    ChildRun run = run_child(tmp, "terminate");
    // std::terminate ends in SIGABRT, yet only the panic record is written and no native record is
    // added for that abort.
    EXPECT_EQ(run.signal, SIGABRT);
    std::string log = log_of(run);
    std::regex record(std::string("^") + kHeader +
                      "TARVO PANIC: thread '[^']+' panicked at .*crash_child\\.cpp:\\d+:\n"
                      "std::terminate called after throwing an instance of 'std::runtime_error': boom\n"
                      "backtrace:\n   0: crash_child_throw_boom\n(.*\n)*.*\n\n$");
    EXPECT_TRUE(std::regex_match(log, record)) << log;
    EXPECT_EQ(log.find("NATIVE CRASH"), std::string::npos);
    EXPECT_NE(run.err.find("terminate called after throwing an instance of 'std::runtime_error'"), std::string::npos)
        << run.err;
}

TEST(CrashChild, PanicOnTheMainThreadAtStartUpExitsWith101) {
    test::TempDir tmp;
    ChildRun run = run_child(tmp, "startup-panic");
    // A panic on the main thread at start-up ends the process with status 101, after its message
    // reaches standard error.
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_NE(run.err.find("panicked: boom"), std::string::npos) << run.err;
    std::string log = log_of(run);
    EXPECT_TRUE(std::regex_match(log, std::regex(std::string("^") + kHeader + "TARVO PANIC: (.*\n)*.*\n\n$"))) << log;

    test::TempDir tmp2;
    // The normal start-up path exits with 7 and creates no application folder, so recorders write
    // nothing unless something fails.
    EXPECT_EQ(run_child(tmp2, "startup-ok").exit_code, 7);
    EXPECT_FALSE(fs::exists(tmp2 / "com.dunmere.nabrisk"));
}

}  // namespace
