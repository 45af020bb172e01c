/*
 * Tests media::download_file against a plain and a TLS local test server that share one temp
 * folder. Each test goes through the fixture's fetch, which supplies the test CA file unless the
 * options name one and always reports progress under the kind "model". It then checks the
 * destination, the temporary .part file beside it, the error text and the download_progress events
 * recorded by the RecordingHandle. Server paths such as /status, /redirect, /cut, /drip and /stall
 * choose how the server answers. Across the failure tests, an existing destination keeps its old
 * contents.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "media/downloader.h"
#include "platform/sha256.h"
#include "tests/http_server.h"
#include "tests/support.h"

using namespace nabrisk;
using nabrisk::test::HttpServer;
using nabrisk::test::read_file;
using nabrisk::test::RecordingHandle;
using nabrisk::test::TempDir;
using nabrisk::test::write_file;

namespace {

namespace fs = std::filesystem;

// Repeats a to z, so body_of(100000) is the same known 100000 bytes that the suite writes to
// a.bin.
std::string body_of(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// Compares without printing large bodies.
#define EXPECT_SAME(a, b) EXPECT_TRUE((a) == (b)) << "bodies differ"


// One download_progress payload; the defaulted == lets whole event lists be compared at once.
struct Progress {
    std::string kind;
    std::uint64_t downloaded, total;
    bool operator==(const Progress&) const = default;
};

// Any event other than download_progress fails the test, so the returned list holds every event
// the app received.
std::vector<Progress> progress_events(const RecordingHandle& app) {
    std::vector<Progress> out;
    for (const auto& [name, payload] : app.events()) {
        EXPECT_EQ(name, "download_progress");
        out.push_back({payload["kind"].get<std::string>(), payload["downloaded"].get<std::uint64_t>(),
                       payload["total"].get<std::uint64_t>()});
    }
    return out;
}

class Downloader : public ::testing::Test {
protected:
    // One plain and one TLS server for the whole suite.
    static void SetUpTestSuite() {
        // The folder and both servers are shared by all tests and only read by them; each test
        // gets its own out folder and RecordingHandle.
        root = new TempDir;
        write_file(*root / "a.bin", body_of(100000));
        write_file(*root / "empty", "");
        http_server = new HttpServer(root->path(), false);
        https_server = new HttpServer(root->path(), true);
    }
    static void TearDownTestSuite() {
        // The servers go before the folder they serve.
        delete http_server;
        delete https_server;
        delete root;
    }

    Status fetch(const std::string& url, const std::string& dest, media::DownloadOptions options = {}) {
        // An empty ca_file means the test CA, so a test that wants another store must set one, as
        // the system-roots case does.
        if (options.http.ca_file.empty()) options.http.ca_file = HttpServer::ca_file();
        return media::download_file(app, url, dest, "model", options);
    }

    static inline TempDir* root = nullptr;
    static inline HttpServer* http_server = nullptr;
    static inline HttpServer* https_server = nullptr;
    // Bound when each test object is built, after SetUpTestSuite has created the servers.
    HttpServer& http = *http_server;
    HttpServer& https = *https_server;
    TempDir out;
    RecordingHandle app;
};

TEST_F(Downloader, WritesTheBodyAndSendsOneFinalEventWhenFast) {
    const std::string dest = out / "ggml-base.bin";
    ASSERT_TRUE(fetch(https.url("/files/a.bin"), dest).ok());
    EXPECT_SAME(read_file(dest), body_of(100000));
    // The .part name replaces the last extension, so ggml-base.bin uses ggml-base.part, and that
    // file is gone after success.
    EXPECT_FALSE(fs::exists(out / "ggml-base.part"));
    // A fast transfer sends no timed event, only the final one, with downloaded equal to total.
    EXPECT_EQ(progress_events(app), (std::vector<Progress>{{"model", 100000, 100000}}));
    EXPECT_EQ(https.user_agents().back(), "Nabrisk");
}

TEST_F(Downloader, WithoutDeclaredLengthTotalIsZero) {
    const std::string dest = out / "x.bin";
    ASSERT_TRUE(fetch(http.url("/files/a.bin?nolength=1"), dest).ok());
    EXPECT_SAME(read_file(dest), body_of(100000));
    // Without a declared length the total is reported as 0, while downloaded still counts the
    // bytes.
    EXPECT_EQ(progress_events(app), (std::vector<Progress>{{"model", 100000, 0}}));
}

TEST_F(Downloader, EmptyBodyGivesAnEmptyFile) {
    const std::string dest = out / "empty.bin";
    ASSERT_TRUE(fetch(http.url("/files/empty"), dest).ok());
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_EQ(fs::file_size(dest), 0u);
    // A zero-byte body still creates the file and sends one final event of 0 and 0.
    EXPECT_EQ(progress_events(app), (std::vector<Progress>{{"model", 0, 0}}));
}

TEST_F(Downloader, ErrorStatusFailsBeforeAnyFileIsTouched) {
    struct Case {
        std::string path, text;
    };
    const std::vector<Case> cases{
        {"/status/404", "HTTP status client error (404 Not Found)"},
        {"/status/404/Gone%20Fishing", "HTTP status client error (404 Gone Fishing)"},
        {"/status/400", "HTTP status client error (400 Bad Request)"},
        {"/status/503", "HTTP status server error (503 Service Unavailable)"},
        {"/status/599", "HTTP status server error (599 <unknown status code>)"},
        {"/redirect/1/status/404", "HTTP status client error (404 Not Found)"},
    };
    const std::string dest = out / "ffmpeg.zip";
    write_file(dest, "old");
    for (const auto& c : cases) {
        // For a redirect the error names the URL of the last hop, not the one requested.
        std::string final_path = c.path.starts_with("/redirect") ? "/status/404" : c.path;
        auto r = fetch(http.url(c.path), dest);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), "download failed: " + c.text + " for url (" + http.url(final_path) + ")");
        EXPECT_FALSE(fs::exists(out / "ffmpeg.part")) << c.path;
        // The old destination survives every status failure, and no progress event is sent for any
        // of them.
        EXPECT_SAME(read_file(dest), "old");
    }
    EXPECT_TRUE(app.events().empty());
}

TEST_F(Downloader, FollowsUpToTenRedirects) {
    ASSERT_TRUE(fetch(https.url("/redirect/1/files/a.bin"), out / "one").ok());
    EXPECT_SAME(read_file(out / "one"), body_of(100000));
    // Ten hops still succeed; the eleventh fails, naming /files/a.bin as the URL reached.
    ASSERT_TRUE(fetch(https.url("/redirect/10/files/a.bin"), out / "ten").ok());
    EXPECT_SAME(read_file(out / "ten"), body_of(100000));

    auto r = fetch(https.url("/redirect/11/files/a.bin"), out / "eleven");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "download failed: error following redirect for url (" + https.url("/files/a.bin") +
                             "): too many redirects");
    EXPECT_FALSE(fs::exists(out / "eleven.part"));
}

TEST_F(Downloader, BrokenBodyKeepsTheBytesAndTheOldDestination) {
    const std::string dest = out / "vc_redist.x64.exe";
    write_file(dest, "old");
    // The body breaks after 400 of 1000 bytes. This error has no "download failed" prefix, and the
    // 400 bytes received stay in the .part file.
    auto r = fetch(http.url("/cut/1000/400"), dest);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("request or response body error for url (" + http.url("/cut/1000/400") + ")"))
        << r.error();
    EXPECT_SAME(read_file(out / "vc_redist.x64.part"), std::string(400, 'c'));
    EXPECT_SAME(read_file(dest), "old");
}

TEST_F(Downloader, LeftoverTemporaryFileIsEmptiedAndRewritten) {
    const std::string dest = out / "archive.tar.gz";
    // A leftover .part larger than the new body is emptied first, so 300000 stale bytes do not
    // trail the 100000 new ones.
    write_file(out / "archive.tar.part", std::string(300000, 'z'));
    ASSERT_TRUE(fetch(http.url("/files/a.bin"), dest).ok());
    EXPECT_SAME(read_file(dest), body_of(100000));
    EXPECT_FALSE(fs::exists(out / "archive.tar.part"));
}

TEST_F(Downloader, EventsGoOutWhenMoreThan200MsHavePassed) {
    // Six chunks 150 ms apart: the clock restarts only when an event is sent,
    // so every second chunk sends one, then the final event follows.
    ASSERT_TRUE(fetch(http.url("/drip/6/10/150"), out / "drip").ok());
    // Sixty bytes arrive in ten-byte chunks: timed events at 20, 40 and 60, then the final event
    // repeats 60 rather than being merged into the last timed one.
    EXPECT_EQ(progress_events(app), (std::vector<Progress>{
                                        {"model", 20, 60}, {"model", 40, 60}, {"model", 60, 60}, {"model", 60, 60}}));
}

TEST_F(Downloader, RequestFailuresNameTheirKind) {
    // Nothing listens on loopback port 1, so the connection is refused and reported as a send
    // error.
    auto refused = fetch("http://127.0.0.1:1/x", out / "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("download failed: error sending request for url (http://127.0.0.1:1/x)"))
        << refused.error();

    auto garbage = fetch("not a url", out / "x");
    ASSERT_FALSE(garbage.ok());
    // A string that is not a URL fails while the request is being built.
    EXPECT_TRUE(garbage.error().starts_with("download failed: builder error")) << garbage.error();

    auto scheme = fetch("ftp://127.0.0.1/x", out / "x");
    ASSERT_FALSE(scheme.ok());
    EXPECT_EQ(scheme.error(), "download failed: builder error for url (ftp://127.0.0.1/x): URL scheme is not allowed");

    // An unknown certificate authority: the system store does not know the test CA.
    media::DownloadOptions system_roots;
    // The system bundle lacks the test CA, so the TLS handshake fails and is reported as a send
    // error.
    system_roots.http.ca_file = "/etc/ssl/certs/ca-certificates.crt";
    auto untrusted = fetch(https.url("/files/a.bin"), out / "x", system_roots);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_TRUE(untrusted.error().starts_with("download failed: error sending request for url (" +
                                              https.url("/files/a.bin") + ")"))
        << untrusted.error();
    // None of these request failures creates a .part file.
    EXPECT_FALSE(fs::exists(out / "x.part"));
}

TEST_F(Downloader, TemporaryFileErrorsPassUnprefixed) {
    auto r = fetch(http.url("/files/a.bin"), out / "missing-folder/x.bin");
    ASSERT_FALSE(r.ok());
    // The missing parent folder makes the .part file impossible to create, and the OS error text
    // comes back without the "download failed" prefix.
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST_F(Downloader, ProgramDownloadsRefuseAnythingButHttps) {
    media::DownloadOptions program;
    program.http.https_only = true;

    auto plain = fetch(http.url("/files/a.bin"), out / "p", program);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "download failed: builder error for url (" + http.url("/files/a.bin") +
                                 "): only https addresses are allowed for program downloads");

    // An https address that redirects to plain http is refused at the redirect, and the error
    // names the http target.
    const std::string downgrade = https.url("/redirect-to?url=" + http.url("/files/a.bin"));
    auto redirected = fetch(downgrade, out / "p", program);
    ASSERT_FALSE(redirected.ok());
    EXPECT_EQ(redirected.error(), "download failed: error following redirect for url (" + http.url("/files/a.bin") +
                                      "): only https addresses are allowed for program downloads");
    EXPECT_FALSE(fs::exists(out / "p.part"));
    // The refused redirect leaves neither a .part file nor a destination.
    EXPECT_FALSE(fs::exists(out / "p"));

    // Redirects that stay on https are allowed for program downloads.
    ASSERT_TRUE(fetch(https.url("/redirect/2/files/a.bin"), out / "p", program).ok());
    EXPECT_SAME(read_file(out / "p"), body_of(100000));
}

TEST_F(Downloader, PublishedDigestIsChecked) {
    media::DownloadOptions checked;
    checked.sha256 = platform::sha256_hex(body_of(100000));
    ASSERT_TRUE(fetch(https.url("/files/a.bin"), out / "good", checked).ok());
    EXPECT_SAME(read_file(out / "good"), body_of(100000));

    const std::string dest = out / "bad.zip";
    write_file(dest, "old");
    checked.sha256 = platform::sha256_hex("something else");
    auto r = fetch(https.url("/files/a.bin"), dest, checked);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "checksum mismatch for " + https.url("/files/a.bin") + ": the download's SHA-256 is " +
                             platform::sha256_hex(body_of(100000)) + " but the publisher lists " + *checked.sha256);
    // On a digest mismatch the old destination is kept, while the downloaded bytes stay in the
    // .part file.
    EXPECT_SAME(read_file(dest), "old");
    EXPECT_TRUE(fs::exists(out / "bad.part"));
}

TEST_F(Downloader, StalledTransferIsGivenUp) {
    media::DownloadOptions impatient;
    impatient.http.stall_seconds = 1;
    auto r = fetch(http.url("/stall/0"), out / "stall", impatient);
    ASSERT_FALSE(r.ok());
    // No byte arrives within one second, so the transfer is given up with a body error that
    // carries no "download failed" prefix.
    EXPECT_EQ(r.error(), "request or response body error for url (" + http.url("/stall/0") +
                             "): transfer stalled (less than 1 byte/s for 1 s)");
    EXPECT_TRUE(fs::exists(out / "stall.part"));
}

TEST(DownloadHelpers, TemporaryNameReplacesTheLastExtension) {
    // Only the last extension is replaced; a name with no dot, or with only a leading dot, gets
    // .part appended.
    EXPECT_EQ(media::part_path("/d/ffmpeg.zip"), "/d/ffmpeg.part");
    EXPECT_EQ(media::part_path("/d/ggml-base.bin"), "/d/ggml-base.part");
    EXPECT_EQ(media::part_path("/d/vc_redist.x64.exe"), "/d/vc_redist.x64.part");
    EXPECT_EQ(media::part_path("/d/archive.tar.gz"), "/d/archive.tar.part");
    EXPECT_EQ(media::part_path("/d/name"), "/d/name.part");
    EXPECT_EQ(media::part_path("/d/.hidden"), "/d/.hidden.part");
}

TEST(DownloadHelpers, ProgressIsCompactInFieldOrder) {
    // Progress is written compactly, with kind, downloaded and total in that order.
    EXPECT_EQ(media::serialize_download_progress({"ffmpeg", 5, 0}), R"({"kind":"ffmpeg","downloaded":5,"total":0})");
}

}  // namespace
