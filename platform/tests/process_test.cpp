/*
 * Exercises `platform::Command`, `Child` and `run`: starting a child, wiring its standard streams,
 * draining both output pipes, waiting and describing how it ended. Most commands come from `sh()`,
 * which runs a short script under /bin/sh with stdout and stderr piped, so each test shapes the
 * child's behaviour in a line of shell. `Child` is the step-by-step handle (spawn, optionally
 * write and close stdin, drain with one callback per stream, then wait, wait_for or
 * kill_and_reap), while `run` collects whole outputs with an optional time limit. The later tests
 * check that dropped or timed-out children are reaped and that no stray descriptors are inherited.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"
#include "tests/support.h"

using namespace nabrisk;
using platform::Command;
using platform::Stdio;

namespace {

Command sh(const std::string& script, std::vector<std::string> extra = {}) {
    // "sh" becomes the script's $0, so the extra arguments start at $1 and a bare `for a` loops
    // over exactly them.
    Command c{"/bin/sh", {"-c", script, "sh"}};
    for (auto& e : extra) c.args.push_back(std::move(e));
    c.out = Stdio::Pipe;
    c.err = Stdio::Pipe;
    return c;
}

TEST(Process, ArgumentsArriveAsGivenWithoutAShell) {
    // The empty string, quotes, "$HOME" and ";" each arrive as one literal word, which shows the
    // argument list is never re-parsed by a shell.
    auto out = platform::run(sh("for a; do printf '[%s]' \"$a\"; done", {"a b", "", "'q'", "$HOME", "x;y"}));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out, "[a b][]['q'][$HOME][x;y]");
    EXPECT_TRUE(out->status.success());
}

TEST(Process, BothPipesDrainedTogether) {
    // Each stream alone is far larger than a pipe's buffer, and the child
    // alternates between them: reading one to its end first would stall.
    auto out = platform::run(sh("for i in 1 2 3 4; do head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero; done"));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out.size(), 1'200'000u);
    EXPECT_EQ(out->err.size(), 1'200'000u);
    EXPECT_TRUE(out->status.success());
}

TEST(Process, PacedDrainLosesNothing) {
    Command c = sh("i=0; while [ $i -lt 300 ]; do echo line $i; echo err $i >&2; i=$((i+1)); done");
    // Raises the pipe capacity for this child; `drain` then gets a 2 ms interval as its third
    // argument.
    c.pipe_capacity = 1 << 20;
    auto child = platform::Child::spawn(c);
    ASSERT_TRUE(child);
    std::string out, err;
    // Returning true from a callback keeps that stream open for more data.
    child->drain([&](std::string_view s) { out.append(s); return true; },
                 [&](std::string_view s) { err.append(s); return true; }, std::chrono::milliseconds(2));
    ASSERT_TRUE(child->wait());
    std::string want_out, want_err;
    for (int i = 0; i < 300; ++i) {
        want_out += "line " + std::to_string(i) + "\n";
        want_err += "err " + std::to_string(i) + "\n";
    }
    // Exact comparison, so any dropped, duplicated or reordered bytes within a stream fail.
    EXPECT_EQ(out, want_out);
    EXPECT_EQ(err, want_err);
}

TEST(Process, ExitCodeAndKilledBySignal) {
    auto three = platform::run(sh("echo oops >&2; exit 3"));
    ASSERT_TRUE(three);
    ASSERT_TRUE(three->status.code.has_value());
    EXPECT_EQ(*three->status.code, 3);
    EXPECT_FALSE(three->status.success());
    EXPECT_EQ(three->err, "oops\n");
    EXPECT_EQ(three->status.describe(), "exit status: 3");

    // `$$` is the shell itself, so the child dies by signal and has no exit code.
    auto killed = platform::run(sh("kill -9 $$"));
    ASSERT_TRUE(killed);
    EXPECT_FALSE(killed->status.code.has_value());
    EXPECT_EQ(killed->status.signal, SIGKILL);
    EXPECT_FALSE(killed->status.success());
    EXPECT_EQ(killed->status.describe(), "signal: 9 (SIGKILL)");
}

TEST(Process, StartFailuresGiveTheSystemText) {
    test::TempDir dir;
    struct Case {
        std::string program, text;
    } cases[] = {
        {dir / "missing", "No such file or directory (os error 2)"},
        {"nabrisk-no-such-program-anywhere", "No such file or directory (os error 2)"},
        {dir.path(), "Permission denied (os error 13)"},  // a folder
    };
    // Missing paths give the system's "No such file" text whether they are absolute or looked up
    // by name; a folder gives "Permission denied".
    for (const auto& c : cases) {
        auto r = platform::Child::spawn(Command{c.program, {}});
        ASSERT_FALSE(r) << c.program;
        EXPECT_EQ(r.error(), c.text) << c.program;
    }
}

TEST(Process, NulByteRefused) {
    // The length-taking constructor keeps the NUL: "/bin/echo\0x" is 9 + 1 + 1 = 11 characters,
    // where a C-string constructor would stop at the NUL.
    for (Command c : {Command{std::string("/bin/echo\0x", 11), {}}, Command{"/bin/echo", {std::string("a\0b", 3)}}}) {
        auto r = platform::Child::spawn(c);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "nul byte found in provided data");
    }
}

TEST(Process, NullAndPipedStandardInput) {
    // With the default standard input, `cat` sees end of input at once, so only "end" is printed.
    auto nul = platform::run(sh("cat; echo end"));
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->out, "end\n");

    Command c = sh("cat");
    c.in = Stdio::Pipe;
    auto child = platform::Child::spawn(c);
    ASSERT_TRUE(child);
    // Both the write and `close_stdin` are needed: without the close, `cat` never sees end of
    // input and `drain` would not finish.
    ASSERT_EQ(::write(child->stdin_fd(), "hello", 5), 5);
    child->close_stdin();
    std::string out;
    // Passing `{}` leaves stderr without a callback; only stdout is piped here.
    child->drain([&](std::string_view s) { out.append(s); return true; }, {});
    EXPECT_EQ(out, "hello");
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

TEST(Process, StoppingAStreamClosesItsPipe) {
    Command c{"/usr/bin/yes", {}};
    c.out = Stdio::Pipe;
    auto child = platform::Child::spawn(c);
    ASSERT_TRUE(child);
    size_t got = 0;
    // Returning false stops the stream and closes its pipe, so `yes` is killed by SIGPIPE on its
    // next write.
    child->drain([&](std::string_view s) { got += s.size(); return false; }, {});
    EXPECT_GT(got, 0u);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGPIPE);
}

TEST(Process, TimeLimitKillsAndReaps) {
    // A 200 ms limit on a 30 s sleep ends with the "timed out" error instead of a status.
    auto timed = platform::run(Command{"/bin/sleep", {"30"}}, std::chrono::milliseconds(200));
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error(), "timed out");

    auto child = platform::Child::spawn(Command{"/bin/sleep", {"30"}});
    ASSERT_TRUE(child);
    pid_t pid = child->pid();
    // `wait_for` succeeds with an empty optional when the child is still running after 50 ms.
    auto waited = child->wait_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(waited);
    EXPECT_FALSE(waited->has_value());
    child->kill_and_reap();
    // `kill(pid, 0)` failing with ESRCH shows the pid is gone entirely; a zombie would still
    // answer.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);  // reaped, not a zombie
}

TEST(Process, DroppingARunningChildKillsAndReapsIt) {
    pid_t pid;
    {
        auto child = platform::Child::spawn(Command{"/bin/sleep", {"30"}});
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    // Leaving the scope with the child still running must both kill it and collect it, so its pid
    // no longer exists.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(Process, ChildInheritsNoStrayDescriptors) {
    int p[2];
    // If the child inherited `p[1]`, the read end would stay open until the sleep ended, and this
    // 5 s poll would time out and return 0.
    ASSERT_EQ(::pipe(p), 0);  // deliberately without O_CLOEXEC
    auto child = platform::Child::spawn(Command{"/bin/sleep", {"30"}});
    ASSERT_TRUE(child);
    ::close(p[1]);
    pollfd fd{p[0], POLLIN, 0};
    // End of stream at once: the sleeping child holds no copy of the write end.
    ASSERT_EQ(::poll(&fd, 1, 5000), 1);
    char c;
    // A zero-byte read is end of stream, confirming that no writer remains.
    EXPECT_EQ(::read(p[0], &c, 1), 0);
    ::close(p[0]);
}

}  // namespace
