/*
 * Runs `body` in a forked child, which writes its returned text into a pipe and exits with
 * `_exit(0)`; the parent reads to end-of-file, reaps the child and checks its exit status.
 */
#include "tests/forked_child.h"

#include <sys/wait.h>
#include <unistd.h>

namespace nabrisk::test {

std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        // `_exit` follows, so the child's copy of the process runs no atexit handlers or static
        // destructors.
        std::string text = body();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A non-zero exit or death by a signal gives a note followed by whatever text arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended abnormally: " + text;
    return text;
}

}  // namespace nabrisk::test
