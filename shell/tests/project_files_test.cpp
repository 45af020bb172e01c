/*
 * Tests the project file commands: saving and loading projects, checking existence, writing text
 * and binary files, naming the cache folder, the data folder, and support info. Most cases go
 * through test::call with a JSON argument built by payload(), so they exercise argument reading
 * and answer shape as well as the file work. A few call the functions directly, or run the built
 * invoke tool as a child with a chosen environment. Each test makes its own TempDir and usually
 * ends by listing it with entries(), so a stray file fails the test.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "nabrisk/build_settings.h"
#include "platform/install_source.h"
#include "shell/project_files.h"
#include "tests/forked_child.h"
#include "tests/sample_project.h"
#include "tests/support.h"

using namespace nabrisk;
namespace fs = std::filesystem;

namespace {

// Builds the {"path": ...} argument object that every command here takes.
Json payload(const std::string& path) {
    Json p = Json::object();
    p["path"] = path;
    return p;
}

// Adds the command's second argument under key, e.g. "data" for save_project or "contents" for the
// write commands.
Json payload(const std::string& path, const char* key, Json value) {
    Json p = payload(path);
    p[key] = std::move(value);
    return p;
}

// A parse failure is recorded as a test failure, but a null Json is returned so the caller goes
// on.
Json parsed(const std::string& text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : Json();
}

// Direct entries only, hidden ones included, as a set of names so that order does not matter.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// ---- save_project ----------------------------------------------------------

TEST(SaveProject, WritesPrettySortedJson) {
    // Saves write pretty JSON with sorted keys and the writer's number and escape formats. One
    // file is reused across rows, so each save must replace the previous contents entirely.
    struct Case {
        const char* data;
        std::string file;
    } cases[] = {
        {R"({"b":1,"a":{"d":[],"c":{}}})",
         "{\n  \"a\": {\n    \"c\": {},\n    \"d\": []\n  },\n  \"b\": 1\n}"},
        {"\"tab\\t quote\\\" \xC3\xA9 slash/ bell\\u0007\"", "\"tab\\t quote\\\" \xC3\xA9 slash/ bell\\u0007\""},
        {R"({"int":3,"float":3.0,"tenth":0.1,"neg":-7,"big":18446744073709551615,"exp":1e300})",
         "{\n  \"big\": 18446744073709551615,\n  \"exp\": 1e300,\n  \"float\": 3.0,\n  \"int\": 3,\n"
         "  \"neg\": -7,\n  \"tenth\": 0.1\n}"},
        {R"([1,[true,null],{"é":0,"z":0,"Z":0}])",
         "[\n  1,\n  [\n    true,\n    null\n  ],\n  {\n    \"Z\": 0,\n    \"z\": 0,\n    \"\xC3\xA9\": 0\n  }\n]"},
        {"null", "null"},
        {"[]", "[]"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        auto r = test::call("save_project", payload(dir / "p.nbproj", "data", parsed(c.data)));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, Json(nullptr));
        EXPECT_EQ(test::read_file(dir / "p.nbproj"), c.file) << c.data;
    }
    // No temporary or backup file may remain beside the project after successful saves.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"p.nbproj"});
}

TEST(SaveProject, RoundTripsThroughLoad) {
    test::TempDir dir;
    Json project = test::sample_project(5, 40);
    ASSERT_TRUE(test::call("save_project", payload(dir / "p.nbproj", "data", project)).ok());
    auto loaded = test::call("load_project", payload(dir / "p.nbproj"));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // Loading answers with keys sorted, so the original is sorted before the comparison.
    EXPECT_EQ(to_compact_json(*loaded), to_compact_json(sorted_keys(project)));
}

// The project file must hold the old or the new project whenever the saving
// process dies: a child saves two large projects in turn and is killed at
// random moments.
TEST(SaveProject, KilledMidSaveLeavesAWholeProject) {
    test::TempDir dir;
    const std::string path = dir / "show.nbproj";
    const Json a = test::sample_project(300, 8000, 1);
    const Json b = test::sample_project(300, 8000, 2);
    // save_project writes exactly the pretty text, so these are the only two acceptable file
    // contents.
    const std::string text_a = to_pretty_json(a);
    const std::string text_b = to_pretty_json(b);
    // Saving a first guarantees the file holds a whole project before any child is killed.
    ASSERT_TRUE(save_project(path, a).ok());

    // A fixed seed makes the kill moments repeat on every run.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 60000);
    int saw_a = 0, saw_b = 0;
    for (int round = 0; round < 60; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child saves forever, alternating projects, and exits with 3 only if a save
            // fails. It never returns into the test framework.
            for (unsigned i = 0;; ++i)
                if (!save_project(path, i % 2 ? a : b).ok()) ::_exit(3);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A normal exit means a save failed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself";
        const std::string now = test::read_file(path);
        if (now == text_a) {
            ++saw_a;
        } else if (now == text_b) {
            ++saw_b;
        } else {
            FAIL() << "round " << round << ": the project file holds " << now.size() << " bytes of neither project";
        }
    }
    EXPECT_GT(saw_a + saw_b, 0);
    // The surviving file must also load through the command.
    auto loaded = test::call("load_project", payload(path));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // Only the project and hidden temporary files of killed saves are there.
    for (const auto& name : entries(dir.path()))
        EXPECT_TRUE(name == "show.nbproj" || name.rfind(".show.nbproj.", 0) == 0) << name;
}

// ---- load_project ----------------------------------------------------------

TEST(LoadProject, AnswersSortedValuesOrTheReadersError) {
    struct Case {
        std::string file;
        bool ok;
        std::string answer;  // compact JSON, or the error text
    } cases[] = {
        {R"({"z":1,"a":{"y":[{"d":0,"c":0}],"b":2}})", true, R"({"a":{"b":2,"y":[{"c":0,"d":0}]},"z":1})"},
        {R"({"a":{"y":1,"b":2},"b":[{"d":0,"c":0}],"c":null})", true,
         R"({"a":{"b":2,"y":1},"b":[{"c":0,"d":0}],"c":null})"},
        {"[3,1,2]", true, "[3,1,2]"},
        {" \n\t{\"a\": 1.0}\r\n ", true, R"({"a":1.0})"},
        {R"({"a":1,"b":0,"a":2})", true, R"({"a":2,"b":0})"},
        {"\"caf\xC3\xA9\"", true, "\"caf\xC3\xA9\""},
        {"", false,
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
         "column 1"},
        {"\xEF\xBB\xBF{}", false, "expected value at line 1 column 1"},
        {"{}x", false,
         "syntax error while parsing value - invalid literal; last read: '{}x'; expected end of input at line 1 "
         "column 3"},
        {"{\n  \"a\": ,\n}", false,
         "syntax error while parsing value - unexpected ','; expected '[', '{', or a literal at line 2 column 8"},
        {"{\"a\":\"caf\xE9\"}", false, "stream did not contain valid UTF-8"},
        {std::string(127, '[') + std::string(127, ']'), true, std::string(127, '[') + std::string(127, ']')},
        {"[\n" + std::string(200000, '['), false, "recursion limit exceeded at line 2 column 127"},
        // A syntax error before the nesting gets too deep is the one reported.
        {"[x" + std::string(200, '['), false,
         "syntax error while parsing value - invalid literal; last read: '[x' at line 1 column 2"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        // Every row overwrites the same file.
        test::write_file(dir / "p.nbproj", c.file);
        auto r = test::call("load_project", payload(dir / "p.nbproj"));
        ASSERT_EQ(r.ok(), c.ok) << c.file.substr(0, 80) << " -> " << (r.ok() ? to_compact_json(*r) : r.error());
        EXPECT_EQ(r.ok() ? to_compact_json(*r) : r.error(), c.answer) << c.file.substr(0, 80);
    }
}

// ---- file_exists -----------------------------------------------------------

TEST(FileExists, FilesAndFoldersAreThereEverythingElseIsNot) {
    // Files, folders, and links to them answer true. A dangling link, a missing path, a path
    // through a file, the empty path and a path with a NUL byte answer false; these are answers,
    // not errors.
    test::TempDir dir;
    test::write_file(dir / "file", "x");
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {dir / "file", true},       {dir / "folder", true},     {dir / "folder/", true},
        {dir / "link", true},       {dir / "dangling", false},  {dir / "missing", false},
        {dir / "file/x", false},    {"", false},                {dir / std::string("file\0", 5), false},
    };
    for (const auto& c : cases) {
        auto r = test::call("file_exists", payload(c.path));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, Json(c.exists)) << c.path;
    }
}

// ---- write_text_file / write_binary_file -----------------------------------

TEST(WriteFiles, WriteTheBytesAsGiven) {
    // Both commands store exactly the given bytes with no newline or encoding change, shorten a
    // longer existing file and create empty files. Binary contents arrive as a JSON array of byte
    // values.
    test::TempDir dir;
    test::write_file(dir / "old.txt", "a much longer old content");
    struct Case {
        const char* command;
        std::string name;
        Json contents;
        std::string bytes;
    } cases[] = {
        {"write_text_file", "notes.md", "# Notes\r\nline \xC3\xA9\n", "# Notes\r\nline \xC3\xA9\n"},
        {"write_text_file", "old.txt", "new", "new"},
        {"write_text_file", "empty.txt", "", ""},
        {"write_binary_file", "beep.wav", parsed("[0,255,10,13,239,187,191]"),
         std::string("\0\xff\n\r\xEF\xBB\xBF", 7)},
        {"write_binary_file", "empty.bin", parsed("[]"), ""},
    };
    for (const auto& c : cases) {
        auto r = test::call(c.command, payload(dir / c.name, "contents", c.contents));
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(*r, Json(nullptr));
        EXPECT_TRUE(fs::is_regular_file(dir / c.name)) << c.name;
        EXPECT_EQ(test::read_file(dir / c.name), c.bytes) << c.name;
    }
    // Only the written files remain; nothing temporary is left behind.
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"notes.md", "old.txt", "empty.txt", "beep.wav", "empty.bin"}));
}

// ---- path failures of the file commands ------------------------------------

TEST(FileCommands, PathFailuresAnswerTheOsTextAndCreateNothing) {
    // Every file command reports path failures alike: the OS error text, with the empty path
    // reported as a missing file, and a NUL byte reported by its own message rather than cutting
    // the path short.
    test::TempDir dir;
    fs::create_directories(dir / "folder");
    struct Command {
        const char* name;
        const char* key;  // the second argument, if any
        Json value;
    } commands[] = {
        {"save_project", "data", parsed(R"({"notes":[]})")},
        {"load_project", nullptr, Json()},
        {"write_text_file", "contents", "text"},
        {"write_binary_file", "contents", parsed("[1,2]")},
    };
    struct Case {
        std::string path, error;
    } cases[] = {
        {dir / "missing/p.nbproj", "No such file or directory (os error 2)"},
        {dir / "folder", "Is a directory (os error 21)"},
        {"", "No such file or directory (os error 2)"},
        {dir / std::string("a\0b", 3), "path contains a NUL byte"},
    };
    for (const auto& command : commands) {
        for (const auto& c : cases) {
            // load_project takes only the path, so its key is null.
            Json args = command.key ? payload(c.path, command.key, command.value) : payload(c.path);
            auto r = test::call(command.name, args);
            ASSERT_FALSE(r.ok()) << command.name << " " << c.path;
            EXPECT_EQ(r.error(), c.error) << command.name << " " << c.path;
        }
    }
    // Failed commands leave nothing, not even a temporary, in either folder.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"folder"});
    EXPECT_TRUE(entries(dir / "folder").empty());
}

// ---- cache_dir_for_project -------------------------------------------------

TEST(CacheDirForProject, NamesAndCreatesTheFolder) {
    // The cache folder is the project's stem plus ".cache" in the same parent, e.g.
    // Show.final.nbproj gives Show.final.cache and "name." gives name.cache. Missing parents are
    // created and an existing folder is accepted, but an existing file of that name fails. Paths
    // with no file name answer "bad project path".
    test::TempDir dir;
    test::write_file(dir / "taken.cache", "a file, not a folder");
    fs::create_directories(dir / "again.cache");
    struct Case {
        std::string path;
        std::string answer;  // the folder, or the error text
        bool ok;
    } cases[] = {
        {dir / "P/Show.final.nbproj", dir / "P/Show.final.cache", true},  // P is created too
        {dir / "again.nbproj", dir / "again.cache", true},
        {dir / "Trail.nbproj/", dir / "Trail.cache", true},
        {dir / ".hidden", dir / ".hidden.cache", true},
        {dir / "name.", dir / "name.cache", true},
        {dir / "taken.nbproj", "File exists (os error 17)", false},
        {"/", "bad project path", false},
        {"", "bad project path", false},
        {dir / "x/..", "bad project path", false},
        {dir / std::string("n\0.nbproj", 9), "path contains a NUL byte", false},
    };
    for (const auto& c : cases) {
        auto r = test::call("cache_dir_for_project", payload(c.path));
        ASSERT_EQ(r.ok(), c.ok) << c.path << " -> " << (r.ok() ? to_compact_json(*r) : r.error());
        if (c.ok) {
            EXPECT_EQ(*r, Json(c.answer));
            EXPECT_TRUE(fs::is_directory(c.answer)) << c.answer;
        } else {
            EXPECT_EQ(r.error(), c.answer) << c.path;
        }
    }
    // The "x/.." row must fail before anything is created.
    EXPECT_FALSE(fs::exists(dir / "x"));
    // The clashing file is left untouched.
    EXPECT_TRUE(fs::is_regular_file(dir / "taken.cache"));
}

// A bare name has an empty parent, so the answer stays relative. The working directory is restored
// before any ASSERT can return, so later tests still run in the original folder.
TEST(CacheDirForProject, BareNameIsRelativeToTheCurrentFolder) {
    test::TempDir dir;
    const auto before = fs::current_path();
    fs::current_path(dir.path());
    auto r = test::call("cache_dir_for_project", payload("Show.nbproj"));
    fs::current_path(before);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Json("Show.cache"));
    EXPECT_TRUE(fs::is_directory(dir / "Show.cache"));
}

// The answer replaces invalid UTF-8 with the replacement character, while the folder on disk keeps
// the original bytes.
TEST(CacheDirForProject, AnswersThePathLossily) {
    test::TempDir dir;
    auto r = cache_dir_for_project(dir / "\xFFtake.nbproj");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Json(dir / "\xEF\xBF\xBDtake.cache"));
    EXPECT_TRUE(fs::is_directory(dir / "\xFFtake.cache"));
}

// ---- data_dir --------------------------------------------------------------

TEST(DataDir, NamesTheFolderWithoutCreatingIt) {
    // XDG_DATA_HOME is used only when it is absolute. Otherwise the answer falls back to
    // .local/share under HOME, as it also does for the entry without "=". The folder is never
    // created.
    test::TempDir dir;
    struct Case {
        std::vector<std::string> env;
        std::string answer;
    } cases[] = {
        {{"XDG_DATA_HOME=" + (dir / "xdg"), "HOME=" + (dir / "home")}, dir / "xdg/com.dunmere.nabrisk"},
        {{"XDG_DATA_HOME=relative/data", "HOME=" + (dir / "home")}, dir / "home/.local/share/com.dunmere.nabrisk"},
        {{"XDG_DATA_HOME", "HOME=" + (dir / "home")}, dir / "home/.local/share/com.dunmere.nabrisk"},
    };
    for (const auto& c : cases) {
        auto out = test::run_invoke("data_dir", "{}", c.env);
        // The tool answers with exactly one JSON line holding "ok" and "value".
        ASSERT_EQ(out.lines.size(), 1u) << out.stderr_text;
        EXPECT_EQ(to_compact_json(out.lines[0]), to_compact_json(Json{{"ok", true}, {"value", c.answer}}));
    }
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(DataDir, UnknownPathWithoutAHome) {
    // Needs root to switch to a user id with no passwd entry. The loop counts up from a starting
    // id to the first unused one.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a passwd entry";
    uid_t stranger = 54321;
    while (::getpwuid(stranger)) ++stranger;
    // The user switch and environment changes happen inside in_child, which hands the lambda's
    // string back to this test.
    std::string result = test::in_child([&] {
        if (::setuid(stranger) != 0) return std::string("could not switch user");
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        auto r = data_dir();
        return r.ok() ? "answered " + to_compact_json(*r) : r.error();
    });
    EXPECT_EQ(result, "unknown path");
}

// ---- support_info ----------------------------------------------------------

TEST(SupportInfo, InstallSourceRules) {
    // The first fact wins over the others, the second wins over the third, and the third counts
    // only when both others are false. With no fact set the answer is a direct install.
    struct Case {
        platform::InstallFacts facts;
        const char* text;
    } cases[] = {
        {{true, false, false}, "Flatpak"},          {{true, true, true}, "Flatpak"},
        {{false, true, true}, "Snap"},              {{false, false, true}, "Development build"},
        {{false, false, false}, "Direct install"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::install_source_text(c.facts), c.text);

    // in_build_tree is true for a binary in the folder holding CMakeCache.txt or in a subfolder of
    // it. It is false elsewhere and for the empty path.
    test::TempDir dir;
    fs::create_directories(dir / "build/Debug");
    fs::create_directories(dir / "opt/nabrisk/bin");
    test::write_file(dir / "build/CMakeCache.txt", "");
    EXPECT_TRUE(platform::in_build_tree(dir / "build/nabrisk"));
    EXPECT_TRUE(platform::in_build_tree(dir / "build/Debug/nabrisk"));
    EXPECT_FALSE(platform::in_build_tree(dir / "opt/nabrisk/bin/nabrisk"));
    EXPECT_FALSE(platform::in_build_tree(""));
}

TEST(SupportInfo, AnswersTheRecordInFieldOrder) {
    auto expected = [](const char* source) {
        // The record's fields come in version, os, arch, install-source order, not sorted.
        return std::string(R"({"ok":true,"value":{"version":")") + build::kVersion +
               R"(","os":"linux","arch":"x86_64","install_source":")" + source + "\"}}";
    };
    // The tool as built lies in the build tree.
    auto out = test::run_invoke("support_info", "{}", {"SNAP"});
    ASSERT_EQ(out.lines.size(), 1u) << out.stderr_text;
    EXPECT_EQ(to_compact_json(out.lines[0]), expected("Development build"));

    // A copy elsewhere is a direct install; inside a snap it is the store's.
    test::TempDir dir;
    // NABRISK_INVOKE_PATH names the built tool, copied here so that it lies outside the build
    // tree.
    fs::copy_file(NABRISK_INVOKE_PATH, dir / "nabrisk-invoke");
    out = test::run_invoke("support_info", "{}", {"SNAP"}, dir / "nabrisk-invoke");
    ASSERT_EQ(out.lines.size(), 1u) << out.stderr_text;
    EXPECT_EQ(to_compact_json(out.lines[0]), expected("Direct install"));
    out = test::run_invoke("support_info", "{}", {"SNAP=/snap/nabrisk/12"}, dir / "nabrisk-invoke");
    ASSERT_EQ(out.lines.size(), 1u) << out.stderr_text;
    EXPECT_EQ(to_compact_json(out.lines[0]), expected("Snap"));
}

}  // namespace
