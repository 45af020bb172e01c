/*
 * Shared test helpers. `RecordingHandle` stores emitted events and open requests under a mutex,
 * and `call` dispatches a command and waits for its callback through a promise. `TempDir` makes a
 * unique folder and removes it even if tests left it read-only. `run_invoke` spawns the invoke
 * tool with an adjusted environment, drains its stdout and stderr, and parses each non-empty
 * stdout line as JSON.
 */
#include "tests/support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace nabrisk::test {

void RecordingHandle::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
}

// Records the target and always reports success.
Status RecordingHandle::open_with_default(const std::string& target) {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    return {};
}

// Returns a copy, so callers can read it while other threads keep emitting.
std::vector<std::pair<std::string, Json>> RecordingHandle::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingHandle::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

Result<Json> call(const std::string& name, const Json& payload, std::shared_ptr<AppHandle> app) {
    // Without a handle, a fresh `RecordingHandle` is used.
    if (!app) app = std::make_shared<RecordingHandle>();
    // The callback shares ownership of the promise, so it stays valid even if `call` has already
    // thrown on timeout and returned.
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    dispatch(app, CommandCall{name, payload, false}, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
    // After 120 seconds without an answer the test fails by exception instead of hanging.
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
        throw std::runtime_error("command " + name + " did not answer");
    return future.get();
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nabrisk-test-XXXXXX").string();
    // `mkdtemp` replaces the XXXXXX in place, so `pattern` becomes the made folder's path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Adding owner rwx lets `remove_all` enter and empty folders that a test made read-only.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates any existing file; binary mode writes bytes unchanged.
void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

namespace {

std::string drain(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

}  // namespace

InvokeOutput run_invoke(const std::string& name, const std::string& json, const std::vector<std::string>& env,
                        const std::string& tool_path) {
    // An empty `tool_path` selects the build's invoke tool.
    std::string tool = tool_path.empty() ? NABRISK_INVOKE_PATH : tool_path;
    std::vector<std::string> args{tool, name, json};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_strings;
    // A variable is dropped when `env` names the same key. An `env` entry without '=' uses its
    // whole text as the key and is not added below, so {"HOME"} removes HOME while {"HOME=/x"}
    // replaces it.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& extra : env)
            if (extra.substr(0, extra.find('=')) == key) replaced = true;
        if (!replaced) env_strings.push_back(entry);
    }
    for (const auto& extra : env)
        if (extra.find('=') != std::string::npos) env_strings.push_back(extra);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child; dup2 onto fds 1 and 2 clears the flag on
    // those copies only.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid;
    // `posix_spawn` does not search PATH, so `tool` must be a path.
    int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed for " + tool);

    // stderr is drained on another thread so a child that fills one pipe while the parent blocks
    // reading the other cannot stall both.
    auto err_future = std::async(std::launch::async, [fd = err_pipe[0]] { return drain(fd); });
    std::string out = drain(out_pipe[0]);
    InvokeOutput result;
    result.stderr_text = err_future.get();
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Blank lines are skipped; any other line that is not JSON throws with the line's text.
        if (line.empty()) continue;
        auto parsed = parse_json(line);
        if (!parsed) throw std::runtime_error("nabrisk-invoke printed a line that is not JSON: " + line);
        result.lines.push_back(std::move(parsed).value());
    }
    return result;
}

}  // namespace nabrisk::test
