// Downloads, verifies and installs a 256 MiB update package from a local
// server and reports the time taken and how far the process's peak memory
// grew: streaming to the file keeps it flat whatever the package size.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sodium.h>

#include "platform/self_update.h"

// Passed to posix_spawn so that children inherit this process's environment.
extern char** environ;
using namespace nabrisk;

namespace {

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// stdin is always /dev/null, stderr is always discarded, and stdout goes to out_fd or /dev/null.
// With keep set, it returns at once, leaving the child for the caller to reap.
int run(const std::vector<std::string>& argv, pid_t* keep = nullptr, int out_fd = -1) {
    std::vector<char*> c;
    for (const auto& a : argv) c.push_back(const_cast<char*>(a.c_str()));
    c.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // -1 means the spawn itself failed.
    if (posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, c.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&fa);
    if (keep) {
        *keep = pid;
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal also yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& bytes) {
    // The encoded length includes the terminating NUL, which is trimmed after encoding.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

int main() {
    // libsodium must be initialised before randombytes_buf is used.
    if (sodium_init() < 0) return 1;
    char tmpl[] = "/tmp/nabrisk-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string served = dir + "/served";
    std::filesystem::create_directory(served);
    {
        std::ofstream out(served + "/package", std::ios::binary);
        // 256 random 1 MiB chunks make the 256 MiB package.
        std::vector<unsigned char> chunk(1 << 20);
        for (int i = 0; i < 256; ++i) {
            randombytes_buf(chunk.data(), chunk.size());
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        }
    }
    // -W creates a key pair without a password, so no prompt can block the benchmark.
    run({"/usr/bin/minisign", "-G", "-W", "-p", dir + "/k.pub", "-s", dir + "/k.key"});
    run({"/usr/bin/minisign", "-S", "-s", dir + "/k.key", "-m", served + "/package", "-x", dir + "/package.minisig"});

    // Python's http.server, bound to 127.0.0.1 on a free port.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    pid_t server = 0;
    // Port 0 lets the server pick a free port; -u keeps its startup line unbuffered so it can be
    // read at once.
    run({"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", served}, &server,
        pipe_fds[1]);
    // The parent's copy of the write end is closed so that reads return EOF if the server exits.
    close(pipe_fds[1]);
    std::string banner;
    char ch;
    while (banner.find(")") == std::string::npos && read(pipe_fds[0], &ch, 1) == 1) banner += ch;
    const size_t at = banner.find("port ");
    // Takes the digits between "port " and the next space.
    const std::string port = banner.substr(at + 5, banner.find(' ', at + 5) - at - 5);
    const std::string base = "http://127.0.0.1:" + port;
    // The manifest offers version 27.0.0 against the configured 26.0.3, so check() finds an
    // update.
    std::ofstream(served + "/latest.json") << R"({"version":"27.0.0","url":")" << base << R"(/package","signature":")"
                                           << base64(slurp(dir + "/package.minisig")) << "\"}";

    // A throwaway executable serves as the install target.
    std::filesystem::copy_file("/usr/bin/true", dir + "/app");
    platform::self_update::UpdaterConfig config;
    config.endpoint = base + "/latest.json";
    config.public_key = base64(slurp(dir + "/k.pub"));
    config.current_version = "26.0.3";
    config.executable = dir + "/app";
    // The local server speaks plain HTTP only.
    config.allow_plain_http = true;

    const long before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    platform::self_update::Updater updater(config);
    auto offered = updater.check();
    // A failed check becomes the Status, so one branch below reports either failure.
    Status s = offered ? updater.download_and_install() : Status(err(offered.error()));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long after = peak_rss_kib();

    // The server is stopped and reaped before the temporary folder is removed.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(dir);
    if (!s) {
        std::printf("update failed: %s\n", s.error().c_str());
        return 1;
    }
    std::printf("update of a 256 MiB package: %.2f s (%.0f MiB/s), peak memory %ld KiB before, %ld KiB after (+%ld KiB)\n",
                secs, 256 / secs, before, after, after - before);
    return 0;
}
