/*
 * Tests downloading and launching the VC++ runtime installer. install_vc_redist_in fetches a URL
 * from a local HTTPS test server into a folder, checks the file, then asks the recording handle to
 * open it. The checks require at least 1000000 bytes and an MZ start, and a failed check deletes
 * the file. The last test runs the install_vc_redist command in its own process, where the opener
 * logs the opened path to a file named by an environment variable.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/http_server.h"
#include "tests/support.h"
#include "transcription/vc_redist.h"

using namespace nabrisk;
using namespace nabrisk::test;
using namespace nabrisk::transcription;

namespace {

namespace fs = std::filesystem;

class VcRedist : public HttpsServerSuite {
protected:

    // Paths like /bytes/N?prefix=P ask the server for N bytes starting with P, so each test picks
    // the size and the opening bytes of the download.
    Result<Json> install(const std::string& path) {
        return install_vc_redist_in(app, folder.path(), server->url(path), program_options());
    }

    TempDir folder;
    RecordingHandle app;
};

TEST_F(VcRedist, PlausibleInstallerIsLaunchedWithoutWaiting) {
    // Success returns null once the installer is opened, and the last event is tagged vc-redist.
    auto r = install("/bytes/1000000?prefix=MZ");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(app.opened(), std::vector<std::string>{folder / "vc_redist.x64.exe"});
    EXPECT_EQ(fs::file_size(folder / "vc_redist.x64.exe"), 1000000u);
    EXPECT_EQ(app.events().back().second["kind"], "vc-redist");
}

TEST_F(VcRedist, ImplausibleDownloadsAreDeleted) {
    // Each download fails one check: one byte short, the wrong two-byte start, or an HTML start.
    // The error names the URL for manual install, and the file is deleted.
    for (const std::string path : {"/bytes/999999?prefix=MZ", "/bytes/1000000?prefix=PK", "/bytes/1200000?prefix=<html>"}) {
        auto r = install(path);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error(),
                  "The VC++ installer download appears corrupted (possibly blocked by antivirus). Install it manually "
                  "from " + server->url(path));
        EXPECT_FALSE(fs::exists(folder / "vc_redist.x64.exe")) << path;
    }
    EXPECT_TRUE(app.opened().empty());
}

TEST_F(VcRedist, TooShortToReadTwoBytes) {
    // With fewer than two bytes the start cannot be read; that read error comes back as is, and
    // the file is not deleted.
    for (const std::string path : {"/bytes/1?prefix=M", "/bytes/0"}) {
        auto r = install(path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "failed to fill whole buffer");
        EXPECT_TRUE(fs::exists(folder / "vc_redist.x64.exe")) << path;
    }
}

// The old file would pass both checks, yet after the 404 nothing is left, so it was removed before
// the download began.
TEST_F(VcRedist, OldInstallerIsDeletedBeforeTheDownload) {
    write_file(folder / "vc_redist.x64.exe", "MZ" + std::string(1000000, 'o'));
    auto r = install("/status/404");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("download failed: HTTP status client error (404 Not Found)")) << r.error();
    EXPECT_FALSE(fs::exists(folder / "vc_redist.x64.exe"));
    EXPECT_TRUE(app.opened().empty());
}

// A successful launch status passes through; a failure gets a prefix naming the installer.
TEST(VcRedistHelpers, LaunchErrorText) {
    EXPECT_TRUE(vc_launch_error(Status{}).ok());
    EXPECT_EQ(vc_launch_error(err("no handler")).error(), "couldn't launch the VC++ installer: no handler");
}

TEST(VcRedistCommand, LaunchesThroughTheOpener) {
    TempDir data, root;
    HttpServer server(root.path(), true);
    const std::string log = data / "opened.log";
    const std::vector<std::string> env{"XDG_DATA_HOME=" + data.path(), "HOME=" + data.path(),
                                       "NABRISK_TEST_VC_REDIST_URL=" + server.url("/bytes/1000000?prefix=MZ"),
                                       "NABRISK_TEST_CA_FILE=" + HttpServer::ca_file()};
    auto env_with_opener = env;
    env_with_opener.push_back("NABRISK_OPENER_LOG=" + log);
    auto out = run_invoke("install_vc_redist", "{}", env_with_opener);
    ASSERT_FALSE(out.lines.empty()) << out.stderr_text;
    EXPECT_EQ(to_compact_json(out.lines.back()), R"({"ok":true,"value":null})");
    // The installer is saved in the app's folder under XDG_DATA_HOME.
    const std::string installer = data.path() + "/com.dunmere.nabrisk/vc_redist.x64.exe";
    EXPECT_EQ(read_file(log), installer + "\n");

    auto env_without_opener = env;
    // The variable is given with no value; the command then reports it has no opener, while the
    // downloaded installer stays on disk.
    env_without_opener.push_back("NABRISK_OPENER_LOG");
    auto failed = run_invoke("install_vc_redist", "{}", env_without_opener);
    ASSERT_FALSE(failed.lines.empty());
    EXPECT_EQ(failed.lines.back()["error"],
              "couldn't launch the VC++ installer: no opener in nabrisk-invoke (set NABRISK_OPENER_LOG)");
    EXPECT_TRUE(fs::exists(installer));
}

}  // namespace
