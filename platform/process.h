#pragma once
// Child processes: started with posix_spawn from an argument vector (never
// through a shell), each standard stream piped, connected to /dev/null or
// inherited as the caller asks, with every piped output drained together so
// that no pipe can fill up while another is being read.
//
// Typical use:
//
//   platform::Command cmd{"ffprobe", {"-v", "error", path}};
//   cmd.out = cmd.err = platform::Stdio::Pipe;
//   auto output = platform::run(cmd);             // spawn, drain, wait
//   if (!output) return err("failed to run ffprobe: " + output.error());
//   if (!output->status.success()) ...
//
// or, to handle output while the child runs:
//
//   auto child = platform::Child::spawn(cmd);
//   child->drain([](std::string_view chunk) { ...; return true; },
//                [](std::string_view chunk) { ...; return true; });
//   auto status = child->wait();
//
// Error texts are the operating system's ("No such file or directory (os
// error 2)"); callers add their own prefix. A NUL byte in the program or an
// argument is refused, never truncated.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace nabrisk::platform {

enum class Stdio {
    Null,     // /dev/null
    Pipe,     // a pipe to this process
    Inherit,  // this process's own stream
};

struct Command {
    // A path, or a bare name (no "/") looked up through PATH.
    std::string program;
    // The arguments after the program; argv[0] is the program itself.
    std::vector<std::string> args;
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
    // Capacity asked for the pipes of piped streams (0: the system's
    // default); a larger one lets a paced drain wake up less often.
    size_t pipe_capacity = 0;
};

// How a child ended: an exit code, or none when a signal killed it.
struct ExitStatus {
    std::optional<int> code;
    int signal = 0;  // the terminating signal when `code` is none

    bool success() const { return code && *code == 0; }
    // "exit status: 1" or "signal: 9 (SIGKILL)".
    std::string describe() const;
};

// The text used when a program or argument holds a NUL byte.
inline constexpr std::string_view kNulByteText = "nul byte found in provided data";

// Called with each chunk read from a stream; answer false to stop reading it
// (its pipe is then closed, so the child sees a broken pipe on that stream).
using ChunkSink = std::function<bool(std::string_view chunk)>;

// Read errors met while draining; 0 where the stream ended normally (or was
// not piped). A stream with a read error is closed and no longer read.
struct DrainErrors {
    int out_errno = 0;
    int err_errno = 0;
};

// A running (or ended) child. Movable, not copyable. A child that was not
// waited for is killed and reaped when the object goes away, so no child
// outlives its owner unnoticed and no zombie is left behind.
class Child {
public:
    // Starts the program. The error is the OS text of the failed start
    // (also for a program that is not found or cannot be executed).
    static Result<Child> spawn(const Command& command);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // The parent's ends of the pipes (-1 when that stream was not piped or
    // has been closed). The child keeps owning them.
    int stdin_fd() const { return in_fd_; }
    int stdout_fd() const { return out_fd_; }
    int stderr_fd() const { return err_fd_; }

    // Closes the parent's end of standard input (the child then reads EOF).
    // Writing to stdin_fd() after the child has gone raises SIGPIPE in this
    // process unless SIGPIPE is ignored there.
    void close_stdin();

    // Reads the piped standard output and standard error together (poll)
    // until both have ended, handing every chunk to its sink. A sink may be
    // empty: that stream's bytes are then read and dropped. Streams that are
    // not piped are skipped. Closes the pipes it read.
    //
    // `pace` > 0 waits that long after a round that found little to read,
    // so a child writing many tiny pieces (ffmpeg writing raw audio frame by
    // frame) is read in large chunks with far fewer wake-ups. It never
    // blocks the child for good: the pipes are read again after the pause.
    DrainErrors drain(const ChunkSink& on_out, const ChunkSink& on_err,
                      std::chrono::microseconds pace = std::chrono::microseconds(0));

    // The same, giving up when `deadline` passes first (answers false then;
    // the pipes not yet at their end stay open).
    bool drain_within(const ChunkSink& on_out, const ChunkSink& on_err, DrainErrors& errors,
                      std::optional<std::chrono::steady_clock::time_point> deadline);

    // Waits for the child to end and reaps it. Fails only with the OS text
    // of a failed wait.
    Result<ExitStatus> wait();

    // Waits at most `limit`; none when the child is still running then.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);

    // Sends SIGKILL (ignored when the child has already been reaped).
    void kill();

    // Kills the child if it still runs and reaps it.
    void kill_and_reap();

private:
    Child() = default;
    void close_all();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
};

struct Output {
    ExitStatus status;
    std::string out;  // empty unless standard output was piped
    std::string err;  // empty unless standard error was piped
};

// Starts the program, collects every piped output to its end and waits for
// the exit. With a time limit, a child still running when it has passed is
// killed and reaped and the result is the error "timed out".
Result<Output> run(const Command& command, std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace nabrisk::platform
