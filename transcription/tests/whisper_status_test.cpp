/*
 * Tests the lookup side of the whisper setup. It covers find_in_tree's depth and order rules, the
 * name preference of find_whisper_program, model id checks and model file listing, and the Windows
 * runtime check with injected environment and file probes. It also covers the whisper_status and
 * download_model commands. The AppData fixture gives each test its own data home, whose app folder
 * holds the whisper, models and ffmpeg folders. Command tests either run in process through
 * test::call or run the invoke tool with dh.env(). Wherever a result depends on readdir order, the
 * test reads that order itself, because it varies between file systems.
 */
#include "transcription/whisper_status.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "tests/support.h"
#include "transcription/tests/data_home.h"
#include "tests/local_http_server.h"
#include "transcription/whisper_tools.h"

using namespace nabrisk;
using namespace nabrisk::transcription;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, so a test can place a file at any depth in one call.
void touch(const std::string& path, const std::string& contents = "x") {
    fs::create_directories(fs::path(path).parent_path());
    test::write_file(path, contents);
}

// The names of a folder in the order the listing gives them.
std::vector<std::string> listing(const std::string& dir) {
    // If opendir fails, d is null, the loop never reads, and the answer is an empty list.
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = d ? ::readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    if (d) ::closedir(d);
    return names;
}

class AppData : public ::testing::Test {
protected:
    test::DataHome dh;
    // These references point into dh, so they must stay declared after it, because members are
    // initialised in declaration order.
    const test::TempDir& home = dh.home;
    const std::string& data = dh.data;
    const std::string& app = dh.app;
    std::vector<std::string> invoke_env() const { return dh.env(); }
};

// The limit counts folders below the starting folder: a/b/c/whisper-cli is found, and
// a/b/c/d/whisper-cli is not.
TEST(FindInTree, DepthLimit) {
    test::TempDir dir;
    touch(dir / "a/b/c/whisper-cli");
    EXPECT_EQ(find_in_tree(dir.path(), "whisper-cli"), dir / "a/b/c/whisper-cli");

    test::TempDir deep;
    touch(deep / "a/b/c/d/whisper-cli");
    EXPECT_EQ(find_in_tree(deep.path(), "whisper-cli"), std::nullopt);
    // Depth counts from where the caller starts.
    EXPECT_EQ(find_in_tree(deep / "a", "whisper-cli"), deep / "a/b/c/d/whisper-cli");
    // With a depth of 1 from a, the file three folders further down is out of reach.
    EXPECT_EQ(find_in_tree(deep / "a", "whisper-cli", 1), std::nullopt);
}

// A folder's own files are checked before any of its subfolders, so the top-level file wins over
// sub/whisper-cli.
TEST(FindInTree, OwnFilesBeforeSubfolders) {
    test::TempDir dir;
    touch(dir / "sub/whisper-cli");
    touch(dir / "whisper-cli");
    EXPECT_EQ(find_in_tree(dir.path(), "whisper-cli"), dir / "whisper-cli");
}

TEST(FindInTree, SubfoldersInListingOrderDepthFirst) {
    test::TempDir dir;
    touch(dir / "A/x/y/whisper-cli");
    touch(dir / "C/whisper-cli");
    auto order = listing(dir.path());
    ASSERT_EQ(order.size(), 2u);
    // Search is depth-first in listing order. If A is listed first, its deep file wins over C's
    // shallow one, so the expected answer is derived from the actual listing.
    std::string expected = order[0] == "A" ? dir / "A/x/y/whisper-cli" : dir / "C/whisper-cli";
    EXPECT_EQ(find_in_tree(dir.path(), "whisper-cli"), expected);
}

// A folder named whisper-cli, other letter case, an .exe suffix and a symlink to a file never
// match, and a missing start folder gives nullopt. A regular file inside the whisper-cli folder
// does match.
TEST(FindInTree, OnlyFilesWithTheExactName) {
    test::TempDir dir;
    fs::create_directories(dir / "whisper-cli");
    touch(dir / "Whisper-CLI");
    touch(dir / "whisper-cli.exe");
    touch(dir / "real/target");
    fs::create_directories(dir / "link");
    fs::create_symlink(dir / "real/target", dir / "link/whisper-cli");
    EXPECT_EQ(find_in_tree(dir.path(), "whisper-cli"), std::nullopt);
    EXPECT_EQ(find_in_tree(dir / "missing", "whisper-cli"), std::nullopt);
    touch(dir / "whisper-cli/whisper-cli");
    EXPECT_EQ(find_in_tree(dir.path(), "whisper-cli"), dir / "whisper-cli/whisper-cli");
}

// whisper-cli is searched over the whole tree before main is tried, so a deeper whisper-cli beats
// a top-level main. main is the answer only when whisper-cli lies beyond the depth limit.
TEST(FindWhisperProgram, NamesInOrderOverTheWholeTree) {
    test::TempDir dir;
    touch(dir / "main");
    touch(dir / "r/bin/x/whisper-cli");
    EXPECT_EQ(find_whisper_program(dir.path()), dir / "r/bin/x/whisper-cli");

    test::TempDir too_deep;
    touch(too_deep / "main");
    touch(too_deep / "r/bin/x/y/whisper-cli");
    EXPECT_EQ(find_whisper_program(too_deep.path()), too_deep / "main");
}

// Letters, digits, dots, dashes and underscores are accepted, including a trailing dot. Two dots
// in a row, either slash, a colon, a space and non-ASCII letters are refused. The file name is
// "ggml-" plus the id plus ".bin".
TEST(ModelIds, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"tiny", true},         {"base", true},         {"small", true},   {"medium", true},
        {"large-v3-turbo", true}, {"large-v3", true},   {"my_model.q5-1", true}, {"x.", true},
        {"../x", false},        {"a/b", false},         {"C:x", false},    {"a..b", false},
        {"a\\b", false},        {"caf\u00e9", false},   {"a b", false},    {"..", false},
    };
    for (const auto& [id, ok] : cases) {
        EXPECT_EQ(is_valid_model_id(id), ok) << id;
        EXPECT_EQ(check_model_id(id).ok(), ok) << id;
    }
    EXPECT_EQ(check_model_id("../x").error(), "invalid model id: \"../x\"");
    EXPECT_EQ(model_file_name("large-v3"), "ggml-large-v3.bin");
}

TEST(ModelListing, NamesInListingOrder) {
    test::TempDir dir;
    // Only names that start with lowercase "ggml-" and end with lowercase ".bin" count, and the id
    // between them may be empty. A folder with such a name counts too. Other letter case, .part
    // files and the name that isn't valid UTF-8 are skipped.
    for (const char* f : {"ggml-tiny.bin", "ggml-silero-v5.1.2.bin", "ggml-.bin", "GGML-base.bin", "ggml-small.BIN",
                          "ggml-medium.part", "ggml-x.bin.part", "notes.txt", "ggml-\xff.bin"})
        touch(dir / f);
    fs::create_directories(dir / "ggml-large-v3.bin");
    std::vector<std::string> expected;
    std::map<std::string, std::string> listed{{"ggml-tiny.bin", "tiny"},
                                              {"ggml-silero-v5.1.2.bin", "silero-v5.1.2"},
                                              {"ggml-.bin", ""},
                                              {"ggml-large-v3.bin", "large-v3"}};
    // The expected ids are collected in the folder's own listing order.
    for (const auto& name : listing(dir.path()))
        if (auto it = listed.find(name); it != listed.end()) expected.push_back(it->second);
    EXPECT_EQ(list_model_ids(dir.path()), expected);
    EXPECT_EQ(expected.size(), 4u);
    EXPECT_TRUE(list_model_ids(dir / "missing").empty());
}

// vcruntime140.dll is probed first and msvcp140.dll only if it exists. SystemRoot replaces
// C:\Windows with or without a trailing backslash, with no doubled separator. A value that isn't
// valid Unicode falls back to the default folder.
TEST(VcRuntime, WindowsRule) {
    struct Case {
        std::optional<std::string> system_root;
        std::vector<std::string> files;
        bool expected;
        std::vector<std::string> looked_at;
    };
    const std::string v = "C:\\Windows\\System32\\vcruntime140.dll", m = "C:\\Windows\\System32\\msvcp140.dll";
    const Case cases[] = {
        {std::nullopt, {v, m}, true, {v, m}},
        {std::nullopt, {v}, false, {v, m}},
        {std::nullopt, {m}, false, {v}},
        {std::string("D:\\Win"), {v, m}, false, {"D:\\Win\\System32\\vcruntime140.dll"}},
        {std::string("D:\\Win\\"), {"D:\\Win\\System32\\vcruntime140.dll", "D:\\Win\\System32\\msvcp140.dll"}, true,
         {"D:\\Win\\System32\\vcruntime140.dll", "D:\\Win\\System32\\msvcp140.dll"}},
        {std::string("D:\\\xff"), {v, m}, true, {v, m}},  // not Unicode: the default folder
    };
    for (const auto& c : cases) {
        std::vector<std::string> looked;
        bool got = vc_runtime_present(
            [&](const char* name) { return std::string(name) == "SystemRoot" ? c.system_root : std::nullopt; },
            [&](const std::string& p) {
                looked.push_back(p);
                return std::find(c.files.begin(), c.files.end(), p) != c.files.end();
            });
        EXPECT_EQ(got, c.expected) << c.system_root.value_or("(unset)");
        EXPECT_EQ(looked, c.looked_at);
    }
    // Here the installed check answers true, which matches vc_runtime in the status answers below.
    EXPECT_TRUE(vc_runtime_installed());
}

// Status creates the models and whisper folders and answers with the fields binary, models and
// vc_runtime in that order. whisper-cli three folders below the whisper folder is preferred over
// main at its top.
TEST_F(AppData, StatusCreatesFoldersAndAnswersInFieldOrder) {
    auto empty = test::call("whisper_status", Json::object());
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(to_compact_json(*empty), R"({"binary":null,"models":[],"vc_runtime":true})");
    EXPECT_TRUE(fs::is_directory(app + "/models"));
    EXPECT_TRUE(fs::is_directory(app + "/whisper"));

    touch(app + "/whisper/whisper-v1.9/build/bin/whisper-cli");
    touch(app + "/whisper/main");
    touch(app + "/models/ggml-base.bin");
    auto found = test::call("whisper_status", Json::object());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(to_compact_json(*found), R"({"binary":")" + app +
                                           R"(/whisper/whisper-v1.9/build/bin/whisper-cli","models":["base"],"vc_runtime":true})");
}

// The whisper folder is made before models. If whisper is a plain file, the command fails before
// models exists. If models is a plain file, whisper is already made when the command fails.
TEST_F(AppData, FolderThatCannotBeMade) {
    touch(app + "/whisper");
    auto r = test::call("whisper_status", Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(app + "/models"));

    fs::remove(app + "/whisper");
    touch(app + "/models");
    r = test::call("whisper_status", Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "File exists (os error 17)");
    EXPECT_TRUE(fs::is_directory(app + "/whisper"));
}

// The three steps show the binary search priority: the app's whisper folder, then binaries next to
// the tool, then the app's ffmpeg folder. The executable whisper-cli on PATH is never answered.
TEST_F(AppData, ToolFoldersButNeverTheProgramSearch) {
    // A copy of the test tool, so that its resource folder is ours.
    std::string bin = home / "app";
    fs::create_directories(bin);
    std::string tool = bin + "/nabrisk-invoke";
    fs::copy_file(NABRISK_INVOKE_PATH, tool);
    std::string on_path = home / "path";
    touch(on_path + "/whisper-cli", "#!/bin/sh\nexit 0\n");
    // Making the file executable means a PATH search would find it, so the null answer shows PATH
    // isn't searched.
    fs::permissions(on_path + "/whisper-cli", fs::perms::owner_all);
    auto env = invoke_env();
    env.push_back("PATH=" + on_path + ":/usr/bin:/bin");

    auto status = [&] {
        auto out = test::run_invoke("whisper_status", "{}", env, tool);
        EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
        return out.lines.empty() ? Json() : out.lines.back()["value"]["binary"];
    };
    EXPECT_EQ(status(), Json(nullptr));

    touch(app + "/ffmpeg/whisper-cli");
    EXPECT_EQ(status(), Json(app + "/ffmpeg/whisper-cli"));

    touch(bin + "/binaries/whisper-cli");
    EXPECT_EQ(status(), Json(bin + "/binaries/whisper-cli"));

    touch(app + "/whisper/pkg/main");
    EXPECT_EQ(status(), Json(app + "/whisper/pkg/main"));
}

// Each refused id fails before anything is created, not even the data folder.
TEST_F(AppData, RefusedModelIdsTouchNothing) {
    for (const char* id : {"../x", "a/b", "C:x", "a..b", "/etc/passwd"}) {
        auto r = test::call("download_model", Json{{"model", id}});
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error().rfind("invalid model id: ", 0), 0u) << r.error();
    }
    EXPECT_FALSE(fs::exists(data));
}

// An existing model file is answered with only the result line: no progress event and no request.
// An empty file is accepted.
TEST_F(AppData, PresentModelAnsweredWithoutARequest) {
    test::LocalHttpServer server;
    touch(app + "/models/ggml-small.bin", "");  // size and content are not tested
    auto env = invoke_env();
    env.push_back("NABRISK_TEST_MODEL_REPOSITORY_URL=" + server.url() + "/repo");
    auto out = test::run_invoke("download_model", R"({"model":"small"})", env);
    ASSERT_EQ(out.lines.size(), 1u) << out.stderr_text;  // the answer alone, no event
    EXPECT_EQ(to_compact_json(out.lines[0]), R"({"ok":true,"value":")" + app + R"(/models/ggml-small.bin"})");
    EXPECT_TRUE(server.requests().empty());
}

// The download URL is the repository URL plus "/resolve/main/ggml-<id>.bin". Every line before the
// answer is a model progress event, and the last event reports the full byte count.
TEST_F(AppData, ModelDownloadFromTheRepository) {
    std::string body(300000, 'm');
    test::LocalHttpServer server({{"/org/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin", body}});
    auto env = invoke_env();
    env.push_back("NABRISK_TEST_MODEL_REPOSITORY_URL=" + server.url() + "/org/whisper.cpp");

    auto out = test::run_invoke("download_model", R"({"model":"large-v3-turbo"})", env);
    ASSERT_FALSE(out.lines.empty()) << out.stderr_text;
    std::string dest = app + "/models/ggml-large-v3-turbo.bin";
    EXPECT_EQ(to_compact_json(out.lines.back()), R"({"ok":true,"value":")" + dest + R"("})");
    EXPECT_EQ(test::read_file(dest), body);
    ASSERT_GE(out.lines.size(), 2u);
    for (size_t i = 0; i + 1 < out.lines.size(); ++i) {
        EXPECT_EQ(out.lines[i]["event"], "download_progress");
        EXPECT_EQ(out.lines[i]["payload"]["kind"], "model");
    }
    EXPECT_EQ(out.lines[out.lines.size() - 2]["payload"]["downloaded"], body.size());

    // An id the host does not have: the downloader's text, no model file.
    auto missing = test::run_invoke("download_model", R"({"model":"no-such_model"})", env);
    ASSERT_FALSE(missing.lines.empty());
    EXPECT_EQ(missing.lines.back()["ok"], false);
    EXPECT_NE(missing.lines.back()["error"].get<std::string>().find("404"), std::string::npos);
    EXPECT_FALSE(fs::exists(app + "/models/ggml-no-such_model.bin"));
    auto reqs = server.requests();
    // One request per download attempt: the turbo model and then the missing id.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].substr(0, reqs[1].find("\r\n")),
              "GET /org/whisper.cpp/resolve/main/ggml-no-such_model.bin HTTP/1.1");
}

}  // namespace
