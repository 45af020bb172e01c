#include "tests/http_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "tests/support.h"

extern char** environ;

namespace nabrisk::test {
namespace {

struct Pki {
    std::string dir;
    std::string ca_cert;
    std::string server_cert;
    std::string server_key;
};

// Any non-zero status from the shell throws with the command text.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// One CA and one certificate for 127.0.0.1 per test process.
const Pki& pki() {
    static std::once_flag once;
    static Pki p;
    // `call_once` builds the PKI once even if several threads ask at the same time; if the lambda
    // throws, the flag stays unset and the next call retries.
    std::call_once(once, [] {
        char tmpl[] = "/tmp/nabrisk-test-pki-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        p.dir = tmpl;
        p.ca_cert = p.dir + "/ca.crt";
        p.server_cert = p.dir + "/server.crt";
        p.server_key = p.dir + "/server.key";
        const std::string d = p.dir;
        // P-256 EC keys written without a passphrase (-nodes).
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        run("openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + d +
            "/ca.crt -days 2 -subj '/CN=Nabrisk Test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null");
        run("openssl req" + ec + "-keyout " + d + "/server.key -out " + d +
            "/server.csr -subj '/CN=127.0.0.1' 2>/dev/null");
        write_file(d + "/ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.crt -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/server.crt -days 2 -extfile " + d + "/ext.cnf 2>/dev/null");
        std::atexit([] { std::filesystem::remove_all(p.dir); });
    });
    return p;
}

std::vector<std::string> log_column(const std::string& root, int column) {
    std::vector<std::string> out;
    std::ifstream in(root + "/requests.log");
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        // Column 0 is the text before the first tab (the whole line if there is none); column 1 is
        // the text after it, or "" when the line has no tab.
        out.push_back(column == 0 ? line.substr(0, tab) : (tab == std::string::npos ? "" : line.substr(tab + 1)));
    }
    return out;
}

}  // namespace

std::string HttpServer::ca_file() { return pki().ca_cert; }

HttpServer::HttpServer(const std::string& root, bool tls) : root_(root), tls_(tls) {
    std::vector<std::string> args{"python3", std::string(NABRISK_SOURCE_DIR) + "/tests/http_server.py", root};
    if (tls) {
        args.push_back(pki().server_cert);
        args.push_back(pki().server_key);
    }
    std::vector<char*> argv;
    // The pointers refer into `args`, which must outlive the spawn call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
    // end.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid;
    int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the test server");
    }
    pid_ = pid;
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    // `atoi` gives 0 for empty or non-numeric text, so a missing port line throws here.
    if (port_ <= 0) throw std::runtime_error("test server did not report its port");
}

HttpServer::~HttpServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

std::string HttpServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpServer::requested_paths() const { return log_column(root_, 0); }
std::vector<std::string> HttpServer::user_agents() const { return log_column(root_, 1); }

// Runs once per suite; the root is made first because the server serves from it, and teardown
// deletes the server before its root.
void HttpsServerSuite::SetUpTestSuite() {
    root = new TempDir;
    server = new HttpServer(root->path(), true);
}

void HttpsServerSuite::TearDownTestSuite() {
    delete server;
    delete root;
    server = nullptr;
    root = nullptr;
}

media::DownloadOptions HttpsServerSuite::program_options() {
    media::DownloadOptions options;
    options.http.https_only = true;
    options.http.ca_file = HttpServer::ca_file();
    return options;
}

}  // namespace nabrisk::test
