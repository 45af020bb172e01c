/*
 * Tests the whisper-cli installer. It covers choosing a Linux asset from a release listing by
 * priority, reading the asset's sha256 digest, downloading and extracting the Zip into a folder,
 * and the error texts for bad listings, digests and archives. The WhisperSetup fixture serves a
 * listing and an archive from the HTTPS test server's root, so tests call publish first and then
 * setup. Tests count the server's requests to tell whether anything was fetched. Extraction tests
 * call extract_whisper_archive directly, and the last tests run the command through the invoke
 * tool, with environment variables pointing at a test server.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/sha256.h"
#include "tests/archive_builder.h"
#include "tests/http_server.h"
#include "tests/support.h"
#include "transcription/whisper_setup.h"

using namespace nabrisk;
using namespace nabrisk::test;
using namespace nabrisk::transcription;

namespace {

namespace fs = std::filesystem;

// Records a test failure that shows the text when it is not valid JSON, and returns an empty Json
// so the case still runs and fails its comparison.
Json parse(const std::string& text) {
    auto j = parse_json(text);
    EXPECT_TRUE(j.ok()) << text;
    return j.ok() ? *j : Json();
}

// Tries each asset test in this fixed order and returns the first match. Test priority therefore
// outranks array position: in the first case u11 comes first, but the cublas12 test runs first and
// picks u12.
std::optional<std::string> pick_in_priority(const Json& assets) {
    for (AssetTest test : {is_cublas12_asset, is_cublas_asset, is_cuda_asset, is_cpu_asset})
        if (auto url = pick_release_asset(assets, test)) return url;
    return std::nullopt;
}

TEST(ReleaseAssets, PriorityGoesBeforeArrayOrder) {
    struct Case {
        const char* assets;
        std::optional<std::string> url;
    };
    // The cases show that names match case-insensitively. An entry whose url is null is skipped,
    // so the 12.2.0 entry wins. Between two entries that the same test accepts, the earlier one in
    // the array wins.
    const std::vector<Case> cases{
        {R"([{"name":"whisper-cublas-11.8.0-bin-x64-linux.zip","browser_download_url":"u11"},
             {"name":"whisper-cublas-12.4.0-bin-x64-linux.zip","browser_download_url":"u12"}])",
         "u12"},
        {R"([{"name":"whisper-bin-x64-linux.zip","browser_download_url":"cpu"},
             {"name":"whisper-cuda-bin-x64-linux.zip","browser_download_url":"cuda"}])",
         "cuda"},
        {R"([{"name":"WHISPER-CUBLAS-12.4.0-BIN-X64-LINUX.ZIP","browser_download_url":"https://h/Caps.ZIP"}])",
         "https://h/Caps.ZIP"},
        {R"([{"name":"whisper-cublas-12.4.0-bin-x64-linux.zip","browser_download_url":null},
             {"name":"whisper-cublas-12.2.0-bin-x64-linux.zip","browser_download_url":"later"}])",
         "later"},
        {R"([{"name":"whisper-bin-x64-linux.zip","browser_download_url":"first"},
             {"name":"whisper-bin-x64-linux-v2.zip","browser_download_url":"second"}])",
         "first"},
        // Windows builds, 32-bit builds and other archive kinds never pass.
        {R"([{"name":"whisper-cublas-12.4.0-bin-x64.zip","browser_download_url":"win"},
             {"name":"whisper-bin-Win32-linux.zip","browser_download_url":"x86"},
             {"name":"whisper-bin-x64-linux.tar.gz","browser_download_url":"tgz"},
             {"name":7,"browser_download_url":"number"},
             {"browser_download_url":"nameless"}])",
         std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_in_priority(parse(c.assets)), c.url) << c.assets;
}

// The "sha256:" prefix is dropped and the hex is lowercased. An asset without a digest field gives
// an empty sha256 rather than an error.
TEST(ReleaseAssets, DigestIsTakenFromTheListing) {
    auto picked = pick_asset(parse(R"([{"name":"whisper-bin-x64-linux.zip","browser_download_url":"u",
        "digest":"sha256:ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789"}])"),
                             is_cpu_asset);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    auto plain = pick_asset(parse(R"([{"name":"whisper-bin-x64-linux.zip","browser_download_url":"u"}])"), is_cpu_asset);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->sha256);
}


unsigned mode_of(const std::string& path) {
    // If stat fails, st stays zero-filled and the function answers 0.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// root and server come from HttpsServerSuite. Each test gets its own install folder and a
// RecordingHandle that keeps the events setup emits.
class WhisperSetup : public HttpsServerSuite {
protected:

    // Serves `archive` as the release's Linux CPU build, with its digest
    // (or `digest` when given).
    void publish(const std::string& archive, std::optional<std::string> digest = std::nullopt) {
        write_file(*root / "whisper-bin-x64-linux.zip", archive);
        Json asset = Json::object();
        asset["name"] = "whisper-bin-x64-linux.zip";
        asset["browser_download_url"] = server->url("/files/whisper-bin-x64-linux.zip");
        // By default the digest is the archive's real hash. Passing another one lets a test force
        // a checksum mismatch.
        asset["digest"] = "sha256:" + digest.value_or(platform::sha256_hex(archive));
        Json listing = Json::object();
        listing["tag_name"] = "v1.9.0";
        listing["assets"] = Json::array({asset});
        write_file(*root / "release.json", to_compact_json(listing));
    }

    // Installs into folder using the listing at query_path. Other paths let tests point at broken
    // listings or status responses.
    Result<Json> setup(const std::string& query_path = "/files/release.json") {
        return setup_whisper_binary_in(app, folder.path(), server->url(query_path), program_options());
    }

    // Counts every request since the server started, so tests compare differences rather than
    // totals.
    size_t requests() const { return server->requested_paths().size(); }

    TempDir folder;
    RecordingHandle app;
};

// The program must end up with mode 0755, symlink entries must come back as links, and the
// downloaded whisper.zip must be deleted. Exactly the listing and the archive are requested, and
// the last event has the kind whisper-binary.
TEST_F(WhisperSetup, InstallsTheReleaseAndAnswersTheProgram) {
    publish(make_zip({{"build/bin/whisper-cli", "#!/bin/sh\n"}, {"build/bin/libwhisper.so", "lib"},
                      {"build/bin/libwhisper.so.1", "libwhisper.so", ZipMethod::Stored, ArchiveEntry::Symlink, 0777}}));
    const size_t before = requests();
    auto r = setup();
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string program = folder / "build/bin/whisper-cli";
    EXPECT_EQ(*r, Json(program));
    EXPECT_EQ(mode_of(program), 0755u);
    EXPECT_EQ(fs::read_symlink(folder / "build/bin/libwhisper.so.1"), "libwhisper.so");
    EXPECT_FALSE(fs::exists(folder / "whisper.zip"));
    EXPECT_EQ(server->user_agents().back(), "Nabrisk");
    EXPECT_EQ(requests() - before, 2u);  // the listing, the archive
    ASSERT_FALSE(app.events().empty());
    EXPECT_EQ(app.events().back().second["kind"], "whisper-binary");

    // Installed: the next call answers at once without a request.
    auto again = setup();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, Json(program));
    EXPECT_EQ(requests() - before, 2u);
}

// A whisper-cli four folders down is not found after extraction, although the extracted file stays
// on disk. A main three folders down is found before any download, so the second publish is never
// fetched.
TEST_F(WhisperSetup, SearchesThreeLevelsDeepButNotFour) {
    publish(make_zip({{"a/b/c/d/whisper-cli", "too deep"}}));
    auto deep = setup();
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "extracted archive but couldn't find whisper-cli");
    EXPECT_TRUE(fs::exists(folder / "a/b/c/d/whisper-cli"));

    write_file(folder / "a/b/c/main", "older program");
    publish(make_zip({{"x/main", "main only"}}));
    auto r = setup();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Json(folder / "a/b/c/main"));  // found before anything is fetched
}

// When the archive holds only main, its path is the answer.
TEST_F(WhisperSetup, OnlyMainIsAnsweredByItsPath) {
    publish(make_zip({{"release/main", "main"}}));
    auto r = setup();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Json(folder / "release/main"));
}

TEST_F(WhisperSetup, EntriesLeadingOutsideEndTheExtraction) {
    TempDir outside_parent;
    const std::string escape_name = "../" + fs::path(folder.path()).filename().string() + "-evil";
    struct Case {
        std::vector<ArchiveEntry> entries;
        std::string error;
    };
    const std::vector<Case> cases{
        {{{"bin/whisper-cli", "ok"}, {escape_name, "evil"}},
         "invalid Zip archive: entry \"" + escape_name + "\" lies outside the extraction folder"},
        {{{"/tmp/nabrisk-absolute-evil", "evil"}},
         "invalid Zip archive: entry \"/tmp/nabrisk-absolute-evil\" lies outside the extraction folder"},
        {{{"link", "../../etc", ZipMethod::Stored, ArchiveEntry::Symlink, 0777}},
         "invalid Zip archive: symbolic link \"link\" leads outside the extraction folder"},
        {{{"abs", "/etc", ZipMethod::Stored, ArchiveEntry::Symlink, 0777}},
         "invalid Zip archive: symbolic link \"abs\" leads outside the extraction folder"},
    };
    // Each case overwrites archive.zip inside the install folder and must fail with its exact
    // text.
    for (const auto& c : cases) {
        write_file(folder / "archive.zip", make_zip(c.entries));
        auto r = extract_whisper_archive(folder / "archive.zip", folder.path());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(folder.path() + "-evil"));
    EXPECT_FALSE(fs::exists("/tmp/nabrisk-absolute-evil"));

    // A link already in the folder is never written through.
    fs::create_directory_symlink(outside_parent.path(), folder / "sneaky");
    // The entry path runs through the existing directory link. Extraction must fail, and nothing
    // may appear in outside_parent.
    write_file(folder / "archive.zip", make_zip({{"sneaky/whisper-cli", "evil"}}));
    auto through = extract_whisper_archive(folder / "archive.zip", folder.path());
    ASSERT_FALSE(through.ok());
    EXPECT_FALSE(fs::exists(outside_parent / "whisper-cli"));
}

// The escaping entry comes after bin/whisper-cli, so the program is written before extraction
// fails. whisper.zip is kept in that case, and the next setup finds the program without a request.
TEST_F(WhisperSetup, AfterAFailedExtractionTheWrittenProgramIsFound) {
    const std::string escape_name = "../" + fs::path(folder.path()).filename().string() + "-evil";
    publish(make_zip({{"bin/whisper-cli", "program"}, {escape_name, "evil"}}));
    auto failed = setup();
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("invalid Zip archive: ")) << failed.error();
    EXPECT_TRUE(fs::exists(folder / "whisper.zip"));
    EXPECT_FALSE(fs::exists(folder.path() + "-evil"));

    const size_t before = requests();
    auto r = setup();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Json(folder / "bin/whisper-cli"));
    EXPECT_EQ(requests(), before);
}

// An empty asset list and a Windows-only list both give the manual-install message. A body without
// an assets key gives "no release assets found", and a non-JSON body gives a decode error. No case
// writes anything into the folder.
TEST_F(WhisperSetup, ListingProblemsHaveTheirTexts) {
    write_file(*root / "empty-assets.json", R"({"assets":[]})");
    write_file(*root / "no-assets.json", R"({"name":"v1"})");
    write_file(*root / "not-json.json", "<html>busy</html>");
    write_file(*root / "windows-only.json",
               R"({"assets":[{"name":"whisper-bin-x64.zip","browser_download_url":"https://x/w.zip"}]})");
    struct Case {
        std::string path, error;
    };
    const std::vector<Case> cases{
        {"/files/empty-assets.json",
         "No Linux binary found in the latest whisper.cpp release. Download whisper-cli manually and place it in "
         "the app data 'whisper' folder."},
        {"/files/windows-only.json",
         "No Linux binary found in the latest whisper.cpp release. Download whisper-cli manually and place it in "
         "the app data 'whisper' folder."},
        {"/files/no-assets.json", "no release assets found"},
        {"/status/403/rate%20limit%20exceeded", "no release assets found"},  // a JSON body without assets
        {"/files/not-json.json", "error decoding response body"},
    };
    for (const auto& c : cases) {
        auto r = setup(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));

    // With https_only set, the address is allowed, but port 1 refuses the connection, so the send
    // error names the url.
    media::DownloadOptions options;
    options.http.https_only = true;
    auto refused = setup_whisper_binary_in(app, folder.path(), "https://127.0.0.1:1/release", options);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("error sending request for url (https://127.0.0.1:1/release)"))
        << refused.error();
}

TEST_F(WhisperSetup, DigestMismatchIsRefused) {
    // The digest is the hash of other content, so the check must refuse the archive, delete it and
    // extract nothing.
    publish(make_zip({{"bin/whisper-cli", "swapped"}}), platform::sha256_hex("the published build"));
    auto r = setup();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("checksum mismatch for ")) << r.error();
    EXPECT_FALSE(fs::exists(folder / "bin/whisper-cli"));
    EXPECT_FALSE(fs::exists(folder / "whisper.zip"));
}

// Runs the real command through the dispatcher. The app data path is built from XDG_DATA_HOME, and
// the test CA file lets the tool trust the local server.
TEST(WhisperSetupCommand, RunsThroughTheDispatcher) {
    TempDir data, root;
    HttpServer server(root.path(), true);
    write_file(root / "w.zip", make_zip({{"whisper/whisper-cli", "cli"}}));
    // This listing has no digest, and the install still succeeds.
    write_file(root / "release.json", R"({"assets":[{"name":"whisper-bin-x64-linux.zip","browser_download_url":")" +
                                          server.url("/files/w.zip") + R"("}]})");
    auto out = run_invoke("setup_whisper_binary", "{}",
                          {"XDG_DATA_HOME=" + data.path(), "HOME=" + data.path(),
                           "NABRISK_TEST_WHISPER_RELEASE_QUERY_URL=" + server.url("/files/release.json"),
                           "NABRISK_TEST_CA_FILE=" + HttpServer::ca_file()});
    ASSERT_FALSE(out.lines.empty()) << out.stderr_text;
    // "whisper" appears twice: once for the app's whisper folder and once for the archive's own
    // top folder.
    EXPECT_EQ(out.lines.back()["value"], data.path() + "/com.dunmere.nabrisk/whisper/whisper/whisper-cli");
    // The first output line is the event. The answer comes last.
    EXPECT_EQ(out.lines.front()["payload"]["kind"], "whisper-binary");

    // A plain-http listing is refused: it decides which program is run.
    auto plain = run_invoke("setup_whisper_binary", "{}",
                            {"XDG_DATA_HOME=" + data.path() + "/other",
                             "NABRISK_TEST_WHISPER_RELEASE_QUERY_URL=http://127.0.0.1:1/release"});
    ASSERT_FALSE(plain.lines.empty());
    // The refusal happens while the request is built, before any connection, so no server is
    // needed.
    EXPECT_EQ(plain.lines.back()["error"],
              "builder error for url (http://127.0.0.1:1/release): only https addresses are allowed for program "
              "downloads");
}

}  // namespace

namespace {

// A folder sits where the program file must be written, so the write fails. The error uses the i/o
// text with the OS message and number.
TEST(WhisperExtraction, FileSystemErrorsReadAsIoErrors) {
    TempDir folder;
    fs::create_directories(folder / "bin/whisper-cli/inner");
    write_file(folder / "a.zip", make_zip({{"bin/whisper-cli", "x"}}));
    auto r = extract_whisper_archive(folder / "a.zip", folder.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "i/o error: Is a directory (os error 21)");
    // bin must not be empty, and its only entry must be the pre-existing whisper-cli folder.
    EXPECT_EQ(fs::directory_iterator(folder / "bin") != fs::directory_iterator(), true);
    for (const auto& e : fs::directory_iterator(folder / "bin"))
        EXPECT_EQ(e.path().filename(), "whisper-cli");  // no temporary file left behind
}

}  // namespace
