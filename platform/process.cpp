/*
 * Starts child processes with posix_spawn and reads their piped output. SpawnSetup connects each
 * standard stream as its Stdio mode asks and owns every descriptor it opens until a spawn
 * succeeds; the parent's pipe ends then pass to the Child. drain_until polls standard output and
 * standard error together, hands each chunk to its sink, and closes a pipe at its end, on a read
 * error or when its sink refuses. Child tracks pid_ and reaped_, so wait, wait_for, kill_and_reap
 * and the destructor reap at most once. run chains spawn, close_stdin, drain_within and a wait
 * under a single deadline.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "shell/text.h"

// Passed to every spawn, so the child inherits this process's environment.
extern char** environ;

namespace nabrisk::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A NUL would silently cut the C string that posix_spawn reads, so such text is refused instead.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Resetting to -1 makes a second call a no-op; every descriptor owner here relies on that to close
// each descriptor at most once.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Any raw status that is neither an exit nor a signal leaves code empty and signal at 0.
ExitStatus status_from_wait(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) {
        s.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        s.signal = WTERMSIG(raw);
    }
    return s;
}

// Owns the file actions and the descriptors opened for one spawn.
struct SpawnSetup {
    // Initialised in the constructor and destroyed in the destructor, whether or not the spawn
    // happened.
    posix_spawn_file_actions_t actions;
    // These are the parent's copies of the descriptors handed to the child; the dup2 in the child
    // gives it its own copies, so closing these does not affect the child.
    std::vector<int> child_ends;  // closed in the parent after the spawn
    // Indexed by the target descriptor (0, 1, 2). spawn takes them and sets them to -1; on any
    // earlier failure the destructor closes them.
    int parent_ends[3] = {-1, -1, -1};

    SpawnSetup() { posix_spawn_file_actions_init(&actions); }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        for (int fd : child_ends) ::close(fd);
        for (int& fd : parent_ends) close_fd(fd);
    }

    // Connects child descriptor `target` as asked; returns an errno or 0.
    int add(Stdio how, int target, size_t pipe_capacity) {
        switch (how) {
            case Stdio::Inherit:
                return 0;
            case Stdio::Null: {
                // Standard input gets a read-only /dev/null and the outputs a write-only one.
                int fd = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
                if (fd < 0) return errno;
                child_ends.push_back(fd);
                // Like every posix_spawn call, adddup2 returns an error number directly, so 0
                // means success.
                return posix_spawn_file_actions_adddup2(&actions, fd, target);
            }
            case Stdio::Pipe: {
                int p[2];
                // O_CLOEXEC keeps both ends out of any other process spawned meanwhile; the dup2
                // onto the target gives the child a copy that survives exec.
                if (::pipe2(p, O_CLOEXEC) != 0) return errno;
                // A capacity the system refuses keeps the default.
                if (pipe_capacity > 0) ::fcntl(p[0], F_SETPIPE_SZ, static_cast<int>(pipe_capacity));
                // The child reads standard input and writes the outputs. For target 0 the child
                // gets p[0] and the parent writes to p[1]; for target 1 the child gets p[1] as its
                // fd 1 and the parent reads p[0].
                int child_end = target == 0 ? p[0] : p[1];
                parent_ends[target] = target == 0 ? p[1] : p[0];
                child_ends.push_back(child_end);
                return posix_spawn_file_actions_adddup2(&actions, child_end, target);
            }
        }
        // Reached only for a value outside the three listed modes, which is then treated like
        // Inherit.
        return 0;
    }
};

// Reads the piped outputs together until both end or `deadline` passes.
// Answers false when the deadline passed first.
bool drain_until(int& out_fd, int& err_fd, const ChunkSink& on_out, const ChunkSink& on_err, DrainErrors& errors,
                 std::optional<Clock::time_point> deadline,
                 std::chrono::microseconds pace = std::chrono::microseconds(0)) {
    // One 64 KiB stack buffer is reused for every read, so a chunk view handed to a sink is only
    // valid during that call.
    constexpr size_t kBuffer = 65536;
    char buf[kBuffer];
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[2];
        int n = 0;
        int* owners[2];
        const ChunkSink* sinks[2];
        int* errnos[2];
        // The poll set is rebuilt each round from the streams still open; the parallel arrays map
        // each poll slot back to its descriptor, sink and errno slot.
        if (out_fd >= 0) {
            fds[n] = {out_fd, POLLIN, 0};
            owners[n] = &out_fd;
            sinks[n] = &on_out;
            errnos[n] = &errors.out_errno;
            ++n;
        }
        if (err_fd >= 0) {
            fds[n] = {err_fd, POLLIN, 0};
            owners[n] = &err_fd;
            sinks[n] = &on_err;
            errnos[n] = &errors.err_errno;
            ++n;
        }
        // -1 makes poll wait without limit when there is no deadline.
        int timeout = -1;
        if (deadline) {
            // The remaining time is truncated to milliseconds, so under 1 ms left already counts
            // as passed. The cap keeps it within int range: with 90 s left, poll waits 60000 ms
            // and the next round computes the rest.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            timeout = static_cast<int>(std::min<long long>(left, 60'000));
        }
        int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
        // A poll failure other than EINTR records that errno on every polled stream and closes
        // them all; the loop then ends with true.
        if (ready < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            for (int i = 0; i < n; ++i) {
                *errnos[i] = e;
                close_fd(*owners[i]);
            }
            break;
        }
        size_t round_bytes = 0;
        bool ended = false;
        for (int i = 0; i < n; ++i) {
            // revents also reports POLLHUP and POLLERR; the read then returns 0 or an error, which
            // is handled below.
            if (fds[i].revents == 0) continue;
            ssize_t got = ::read(*owners[i], buf, sizeof buf);
            // A read of zero or less marks the round as having seen an end or error, which
            // suppresses the pause below.
            if (got > 0) round_bytes += static_cast<size_t>(got);
            else ended = true;
            if (got < 0) {
                // EINTR and EAGAIN leave the stream open, to be polled again.
                if (errno == EINTR || errno == EAGAIN) continue;
                *errnos[i] = errno;
                close_fd(*owners[i]);
            } else if (got == 0) {
                close_fd(*owners[i]);
            } else if (*sinks[i] && !(*sinks[i])(std::string_view(buf, static_cast<size_t>(got)))) {
                close_fd(*owners[i]);
            }
        }
        // The pause only applies when pace is set, no stream ended this round, and the round read
        // under 32 KiB. With pace 5 ms, a 4 KiB round sleeps 5 ms and a 40 KiB round does not. The
        // pause is clipped to the deadline.
        if (pace.count() > 0 && !ended && round_bytes < kBuffer / 2) {
            auto pause = Clock::duration(pace);
            if (deadline) pause = std::min(pause, *deadline - Clock::now());
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
    }
    return true;
}

}  // namespace

std::string ExitStatus::describe() const {
    if (code) return "exit status: " + std::to_string(*code);
    // sigabbrev_np gives the name without "SIG", or null for an unknown number; signal 9 gives
    // "signal: 9 (SIGKILL)".
    const char* abbrev = sigabbrev_np(signal);
    std::string text = "signal: " + std::to_string(signal);
    if (abbrev) text += std::string(" (SIG") + abbrev + ")";
    return text;
}

Result<Child> Child::spawn(const Command& command) {
    // Checked before any descriptor is opened, so a refusal leaves nothing to clean up.
    if (has_nul(command.program)) return err(std::string(kNulByteText));
    for (const auto& a : command.args)
        if (has_nul(a)) return err(std::string(kNulByteText));

    SpawnSetup setup;
    const Stdio modes[3] = {command.in, command.out, command.err};
    // Streams are set up in order 0 to 2. On a failure the early return lets SpawnSetup's
    // destructor close whatever was already opened.
    for (int target = 0; target < 3; ++target)
        if (int e = setup.add(modes[target], target, command.pipe_capacity); e != 0) return err(os_error_text(e));
    // Descriptors of other threads' children or files opened without
    // O_CLOEXEC must not leak into this child (an inherited pipe end would
    // keep another reader from ever seeing its end of stream).
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // The copies give argv the non-const char pointers that posix_spawn takes; argv[0] is the
    // program text as given.
    std::vector<std::string> storage;
    storage.reserve(command.args.size() + 1);
    storage.push_back(command.program);
    for (const auto& a : command.args) storage.push_back(a);
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    // posix_spawn needs a null-terminated argument vector.
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty mask,
    // whatever this process has changed.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // Without a slash, posix_spawnp searches PATH. A name with a slash, even a relative one, is
    // used as it stands.
    const bool search = command.program.find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, command.program.c_str(), &setup.actions, &attr, argv.data(), environ)
                    : posix_spawn(&pid, command.program.c_str(), &setup.actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // rc is the error number itself; errno is not used here.
    if (rc != 0) return err(os_error_text(rc));

    Child child;
    child.pid_ = pid;
    child.in_fd_ = setup.parent_ends[0];
    child.out_fd_ = setup.parent_ends[1];
    child.err_fd_ = setup.parent_ends[2];
    // Clearing the array hands ownership to the Child; setup's destructor then closes only the
    // child ends.
    for (int& fd : setup.parent_ends) fd = -1;
    return child;
}

// Members start at their defaults (pid -1, no descriptors), so the kill and close inside the
// assignment do nothing here.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // Any child this object already owns is killed and reaped first, and its pipes closed,
        // before the other's state is taken.
        if (pid_ > 0 && !reaped_) kill_and_reap();
        close_all();
        pid_ = other.pid_;
        reaped_ = other.reaped_;
        in_fd_ = other.in_fd_;
        out_fd_ = other.out_fd_;
        err_fd_ = other.err_fd_;
        // With pid_ at -1, the moved-from object's destructor and wait calls do nothing and report
        // ECHILD.
        other.pid_ = -1;
        other.in_fd_ = other.out_fd_ = other.err_fd_ = -1;
    }
    return *this;
}

Child::~Child() {
    // The pipes are closed before the kill.
    close_all();
    if (pid_ > 0 && !reaped_) kill_and_reap();
}

void Child::close_all() {
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

void Child::close_stdin() { close_fd(in_fd_); }

DrainErrors Child::drain(const ChunkSink& on_out, const ChunkSink& on_err, std::chrono::microseconds pace) {
    DrainErrors errors;
    drain_until(out_fd_, err_fd_, on_out, on_err, errors, std::nullopt, pace);
    return errors;
}

bool Child::drain_within(const ChunkSink& on_out, const ChunkSink& on_err, DrainErrors& errors,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
    return drain_until(out_fd_, err_fd_, on_out, on_err, errors, deadline);
}

Result<ExitStatus> Child::wait() {
    // Gives the ECHILD text for an object that was moved from or already reaped.
    if (pid_ <= 0 || reaped_) return err(os_error_text(ECHILD));
    int raw = 0;
    for (;;) {
        // A blocking wait that retries only on EINTR.
        pid_t r = ::waitpid(pid_, &raw, 0);
        if (r == pid_) break;
        if (r < 0 && errno == EINTR) continue;
        return err(os_error_text(errno));
    }
    reaped_ = true;
    return status_from_wait(raw);
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
    if (pid_ <= 0 || reaped_) return err(os_error_text(ECHILD));
    const auto deadline = Clock::now() + limit;
    // Polls with WNOHANG and a doubling sleep: 200, 400, 800 µs and so on up to 12800 µs, then 20
    // ms each time. Every sleep is clipped to the deadline.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int raw = 0;
        pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return std::optional<ExitStatus>(status_from_wait(raw));
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        auto now = Clock::now();
        // waitpid returned 0, so the child still runs. Past the deadline the answer is none and
        // the child stays unreaped.
        if (now >= deadline) return std::optional<ExitStatus>();
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
}

void Child::kill() {
    // Does not reap, so a later wait still collects the status.
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

void Child::kill_and_reap() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    int raw = 0;
    // Retries only on EINTR; any other failure still marks the child reaped, so it is never waited
    // for again.
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

Result<Output> run(const Command& command, std::optional<std::chrono::milliseconds> limit) {
    auto child = Child::spawn(command);
    if (!child) return std::move(child).take_error();
    std::optional<Clock::time_point> deadline;
    if (limit) deadline = Clock::now() + *limit;
    // Closed before draining, so a child reading piped standard input sees EOF instead of waiting
    // forever while its outputs are read.
    child->close_stdin();

    Output output;
    // Each returned sink appends to its own string of output, which outlives the drain.
    auto collect = [](std::string& into) {
        return [&into](std::string_view chunk) {
            into.append(chunk);
            return true;
        };
    };
    DrainErrors errors;
    // A deadline that passes during the drain returns without waiting; the child dies with the
    // local object.
    if (!child->drain_within(collect(output.out), collect(output.err), errors, deadline))
        return err("timed out");  // the child is killed and reaped with the object
    // When both streams failed, only the standard output error is reported.
    if (errors.out_errno) return err(os_error_text(errors.out_errno));
    if (errors.err_errno) return err(os_error_text(errors.err_errno));

    if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        // Clamped at zero, so a deadline already reached still gets one non-blocking check.
        auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
        if (!status) return std::move(status).take_error();
        // The pipes ended but the child did not exit in time; the error is returned and the
        // destructor kills and reaps it.
        if (!*status) return err("timed out");
        output.status = **status;
    } else {
        auto status = child->wait();
        if (!status) return std::move(status).take_error();
        output.status = *status;
    }
    return output;
}

}  // namespace nabrisk::platform
