/*
 * Tests extraction and installation of the ffmpeg programs. extract_ffmpeg_archive takes a folder
 * holding ffmpeg.zip, copies out the matching bin/ffmpeg and bin/ffprobe entries as 0755 files,
 * and leaves the old program and no stray file when reading fails. setup_ffmpeg_in runs on the
 * HttpsServerSuite fixture: it downloads an archive, checks it against a checksums.sha256 listing
 * when the server has one, extracts it, removes the archive on success and answers the install
 * folder. The last test drives the same work through the invoke tool's setup_ffmpeg command, using
 * test environment variables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "media/ffmpeg_setup.h"
#include "platform/sha256.h"
#include "tests/archive_builder.h"
#include "tests/http_server.h"
#include "tests/support.h"

using namespace nabrisk;
using namespace nabrisk::test;

namespace {

namespace fs = std::filesystem;

// Keeps only the permission bits; st starts zeroed, so a file that cannot be read reports mode 0.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Sorted, so the comparisons do not depend on the order the directory is read in.
std::vector<std::string> folder_listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}


// Runs the extraction test once for each compression method listed below.
class FfmpegArchive : public ::testing::TestWithParam<ZipMethod> {};

TEST_P(FfmpegArchive, EveryCompressionMethodIsRead) {
    TempDir folder;
    const std::string program(70000, 'F');
    write_file(folder / "ffmpeg.zip", make_zip({
                                          {"ffmpeg-master-latest-linux64-gpl/", "", ZipMethod::Stored,
                                           ArchiveEntry::Directory},
                                          {"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", program, GetParam()},
                                          {"ffmpeg-master-latest-linux64-gpl/bin/ffprobe", "probe", GetParam()},
                                          {"ffmpeg-master-latest-linux64-gpl/doc/ffmpeg.html", "doc", GetParam()},
                                      }));
    auto r = media::extract_ffmpeg_archive(folder.path());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(read_file(folder / "ffmpeg") == program);
    EXPECT_EQ(read_file(folder / "ffprobe"), "probe");
    EXPECT_EQ(mode_of(folder / "ffmpeg"), 0755u);
    EXPECT_EQ(mode_of(folder / "ffprobe"), 0755u);
    // The directory entry and the doc file are not copied, and extraction leaves the archive
    // itself in place.
    EXPECT_EQ(folder_listing(folder.path()), (std::vector<std::string>{"ffmpeg", "ffmpeg.zip", "ffprobe"}));
}

INSTANTIATE_TEST_SUITE_P(Methods, FfmpegArchive,
                         ::testing::Values(ZipMethod::Stored, ZipMethod::Deflate, ZipMethod::Bzip2, ZipMethod::Lzma,
                                           ZipMethod::Xz, ZipMethod::Zstd));

TEST(FfmpegExtraction, TarXzBuildsAreReadToo) {
    TempDir folder;
    // The tar.xz data keeps the ffmpeg.zip name, so the format is recognised from the content, not
    // the file name.
    write_file(folder / "ffmpeg.zip", make_tar_xz({
                                          {"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", "ff", ZipMethod::Stored,
                                           ArchiveEntry::File, 0755},
                                          {"ffmpeg-master-latest-linux64-gpl/bin/ffprobe", "fp", ZipMethod::Stored,
                                           ArchiveEntry::File, 0755},
                                      }));
    auto r = media::extract_ffmpeg_archive(folder.path());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(folder / "ffmpeg"), "ff");
    EXPECT_EQ(read_file(folder / "ffprobe"), "fp");
}

TEST(FfmpegExtraction, NamesMatchByExactBytes) {
    struct Case {
        std::vector<ArchiveEntry> entries;
        std::optional<std::string> ffmpeg;  // none: not written
    };
    // Any name ending in bin/ffmpeg matches, sbin/ffmpeg included. Backslashes, other letter case,
    // a .exe suffix or a directory entry do not match. When two entries match, the later one is
    // written.
    const std::vector<Case> cases{
        {{{"x/bin/ffmpeg", "x"}}, "x"},
        {{{"tools/sbin/ffmpeg", "sbin"}}, "sbin"},
        {{{"bin/ffmpeg", "bare"}}, "bare"},
        {{{"bin\\ffmpeg", "backslash"}, {"BIN/FFMPEG", "capitals"}, {"x/bin/ffmpeg.exe", "exe"}}, std::nullopt},
        {{{"x/bin/ffmpeg/", "", ZipMethod::Stored, ArchiveEntry::Directory}}, std::nullopt},
        {{{"a/bin/ffmpeg", "first"}, {"b/bin/ffmpeg", "second"}}, "second"},
    };
    for (const auto& c : cases) {
        TempDir folder;
        write_file(folder / "ffmpeg.zip", make_zip(c.entries));
        auto r = media::extract_ffmpeg_archive(folder.path());
        // Extraction succeeds even when nothing matches; the missing program only shows when the
        // file is absent.
        ASSERT_TRUE(r.ok()) << r.error();
        if (c.ffmpeg)
            EXPECT_EQ(read_file(folder / "ffmpeg"), *c.ffmpeg) << c.entries.front().name;
        else
            EXPECT_FALSE(fs::exists(folder / "ffmpeg")) << c.entries.front().name;
    }
}

TEST(FfmpegExtraction, ReaderErrorsAreNamed) {
    struct Case {
        std::string archive;
        std::string prefix;
    };
    // Each unreadable archive must fail with a reader error whose text begins with the prefix
    // given.
    const std::vector<Case> cases{
        {"<html>not an archive</html>", "invalid Zip archive: "},
        {make_zip({{"bin/ffmpeg", "data", ZipMethod::Stored, ArchiveEntry::File, 0644, 99}}),
         "unsupported Zip archive: "},
        {make_zip({{"bin/ffmpeg", std::string(5000, 'q'), ZipMethod::Deflate, ArchiveEntry::File, 0644, -1, true}}),
         "invalid Zip archive: "},
    };
    for (const auto& c : cases) {
        TempDir folder;
        write_file(folder / "ffmpeg.zip", c.archive);
        write_file(folder / "ffmpeg", "old program");
        auto r = media::extract_ffmpeg_archive(folder.path());
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
        // The old program survives a failed copy, and no half-written file is left.
        EXPECT_EQ(read_file(folder / "ffmpeg"), "old program");
        // Only the old program and the archive remain, so no temporary file is left behind.
        EXPECT_EQ(folder_listing(folder.path()), (std::vector<std::string>{"ffmpeg", "ffmpeg.zip"}));
    }
}

TEST(FfmpegExtraction, MissingArchiveGivesTheFileSystemText) {
    TempDir folder;
    auto r = media::extract_ffmpeg_archive(folder.path());
    ASSERT_FALSE(r.ok());
    // A missing archive gives the bare OS error text.
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

class FfmpegSetup : public HttpsServerSuite {
protected:
    // The listing is removed before each test, so only tests that write one have it; setup still
    // downloads when no listing exists.
    void SetUp() override { fs::remove(*root / "checksums.sha256"); }

    Result<Json> setup(const std::string& archive_name) {
        return media::setup_ffmpeg_in(app, folder.path(), server->url("/files/" + archive_name), program_options());
    }

    TempDir folder;
    RecordingHandle app;
};

TEST_F(FfmpegSetup, InstallsBothProgramsAndRemovesTheArchive) {
    const std::string archive = make_tar_xz({{"build/bin/ffmpeg", "new ffmpeg"}, {"build/bin/ffprobe", "new ffprobe"}});
    write_file(*root / "build.tar.xz", archive);
    // Listing lines are a digest, two spaces and a file name; the unrelated first line shows that
    // the archive's entry is found by name.
    write_file(*root / "checksums.sha256",
               platform::sha256_hex("other") + "  other.zip\n" + platform::sha256_hex(archive) + "  build.tar.xz\n");
    write_file(folder / "ffmpeg", "old ffmpeg");

    auto r = setup("build.tar.xz");
    ASSERT_TRUE(r.ok()) << r.error();
    // The answer is the install folder as a JSON string.
    EXPECT_EQ(*r, Json(folder.path()));
    EXPECT_EQ(read_file(folder / "ffmpeg"), "new ffmpeg");
    EXPECT_EQ(read_file(folder / "ffprobe"), "new ffprobe");
    // After a successful install the archive is removed, leaving only the two programs.
    EXPECT_EQ(folder_listing(folder.path()), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
    ASSERT_FALSE(app.events().empty());
    // The last event is the final one, with downloaded and total both equal to the archive size.
    EXPECT_EQ(to_compact_json(app.events().back().second),
              R"({"kind":"ffmpeg","downloaded":)" + std::to_string(archive.size()) + R"(,"total":)" +
                  std::to_string(archive.size()) + "}");
}

TEST_F(FfmpegSetup, ListedDigestMismatchIsRefused) {
    const std::string archive = make_zip({{"bin/ffmpeg", "tampered"}});
    write_file(*root / "build.zip", archive);
    // The digest-then-" *name" form of a listing line is read as well.
    write_file(*root / "checksums.sha256", platform::sha256_hex("the real build") + " *build.zip\n");
    write_file(folder / "ffmpeg", "old ffmpeg");

    auto r = setup("build.zip");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("checksum mismatch for " + server->url("/files/build.zip"))) << r.error();
    EXPECT_EQ(read_file(folder / "ffmpeg"), "old ffmpeg");
    // A mismatch keeps the old program and never writes the archive as ffmpeg.zip.
    EXPECT_FALSE(fs::exists(folder / "ffmpeg.zip"));
}

TEST_F(FfmpegSetup, WithoutFfmpegInsideTheOlderProgramCountsOrTheTextSaysSo) {
    write_file(*root / "probe-only.zip", make_zip({{"bin/ffprobe", "probe"}}));
    auto r = setup("probe-only.zip");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "archive downloaded but ffmpeg not found inside");
    // The archive's ffprobe is installed even though ffmpeg is missing, and the archive is still
    // removed.
    EXPECT_EQ(folder_listing(folder.path()), std::vector<std::string>{"ffprobe"});

    write_file(folder / "ffmpeg", "older");
    // With an older ffmpeg already present, the same archive counts as success and the older
    // program stays.
    auto again = setup("probe-only.zip");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(read_file(folder / "ffmpeg"), "older");
}

TEST_F(FfmpegSetup, NonArchiveBodyKeepsTheArchive) {
    write_file(*root / "page.zip", "<html>rate limited</html>");
    auto r = setup("page.zip");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("invalid Zip archive: ")) << r.error();
    // A body that is not an archive is kept as ffmpeg.zip, unlike a checksum mismatch.
    EXPECT_EQ(read_file(folder / "ffmpeg.zip"), "<html>rate limited</html>");
}

TEST_F(FfmpegSetup, DownloadFailuresPassThrough) {
    auto r = setup("missing.zip");
    ASSERT_FALSE(r.ok());
    // The downloader's error is returned unchanged.
    EXPECT_EQ(r.error(), "download failed: HTTP status client error (404 Not Found) for url (" +
                             server->url("/files/missing.zip") + ")");
}

TEST(FfmpegSetupCommand, RunsThroughTheDispatcherWithTheBuildSetting) {
    TempDir data, root;
    HttpServer server(root.path(), true);
    write_file(root / "ffmpeg.tar.xz", make_tar_xz({{"x/bin/ffmpeg", "ff"}, {"x/bin/ffprobe", "fp"}}));
    // The archive URL and CA file come from test variables, and the tool installs under
    // XDG_DATA_HOME.
    auto out = run_invoke("setup_ffmpeg", "{}",
                          {"XDG_DATA_HOME=" + data.path(), "HOME=" + data.path(),
                           "NABRISK_TEST_FFMPEG_ARCHIVE_URL=" + server.url("/files/ffmpeg.tar.xz"),
                           "NABRISK_TEST_CA_FILE=" + HttpServer::ca_file()});
    ASSERT_FALSE(out.lines.empty()) << out.stderr_text;
    const std::string folder = data.path() + "/com.dunmere.nabrisk/ffmpeg";
    EXPECT_EQ(to_compact_json(out.lines.back()), R"({"ok":true,"value":")" + folder + R"("})");
    EXPECT_EQ(out.lines.front()["event"], "download_progress");
    EXPECT_EQ(read_file(folder + "/ffmpeg"), "ff");
    EXPECT_EQ(mode_of(folder + "/ffmpeg"), 0755u);
    // Two requests reach the server, the listing first and then the archive, both with the
    // program's user agent.
    EXPECT_EQ(server.user_agents(), (std::vector<std::string>{"Nabrisk", "Nabrisk"}));  // listing, archive

    // Program downloads refuse plain http.
    auto plain = run_invoke("setup_ffmpeg", "{}",
                            {"XDG_DATA_HOME=" + data.path(), "NABRISK_TEST_FFMPEG_ARCHIVE_URL=http://127.0.0.1:1/f.zip"});
    // The plain http URL is refused before any connection is tried.
    ASSERT_FALSE(plain.lines.empty());
    EXPECT_EQ(plain.lines.back()["error"],
              "download failed: builder error for url (http://127.0.0.1:1/f.zip): only https addresses are allowed "
              "for program downloads");
}

}  // namespace
