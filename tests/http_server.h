#pragma once
// A local HTTP or HTTPS test server (tests/http_server.py) on 127.0.0.1 with
// an ephemeral port, serving files from a temporary root and a few scripted
// routes. HTTPS servers use a test CA made with openssl for this process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/downloader.h"
#include "tests/support.h"

namespace nabrisk::test {

class HttpServer {
public:
    // root: the folder whose files /files/... serves and where requests.log goes.
    HttpServer(const std::string& root, bool tls);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "http(s)://127.0.0.1:PORT" + path
    std::string url(const std::string& path) const;
    // The paths requested so far, in order.
    std::vector<std::string> requested_paths() const;
    // The User-Agent values sent so far, in order.
    std::vector<std::string> user_agents() const;

    // The CA bundle that signs the HTTPS servers' certificate.
    static std::string ca_file();

private:
    std::string root_;
    bool tls_;
    int pid_ = -1;
    int port_ = 0;
};

// A suite whose tests share one HTTPS server and its root folder.
class HttpsServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // https only, trusting the test CA.
    static media::DownloadOptions program_options();

    static inline TempDir* root = nullptr;
    static inline HttpServer* server = nullptr;
};

}  // namespace nabrisk::test
