/*
 * Tests the order in which ffmpeg and ffprobe are looked for: the bundled folder, then the managed
 * folder, then PATH. Each case builds its folders and small shell scripts acting as the tools in a
 * fresh InvokeBed, runs a command through bed.invoke and compares the compact JSON answer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "media/tests/media_support.h"
#include "media/tool_resolution.h"

using namespace nabrisk;
using namespace nabrisk::test;

namespace {

// Each case gets a fresh bed so files of one case cannot change the next; bed.bin is passed to
// invoke, and scripts written there are the ones reached by the PATH step.
TEST(FfmpegStatus, SourcesInOrder) {
    enum Setup { kBundledAndManaged, kManagedFolder, kPathOk, kPathFails, kNothing };
    struct Case {
        const char* name;
        Setup setup;
        std::string answer;
    } cases[] = {
        {"both folders", kBundledAndManaged, R"({"found":true,"source":"bundled"})"},
        {"a folder named ffmpeg in the managed folder", kManagedFolder, R"({"found":true,"source":"managed"})"},
        {"PATH ffmpeg exits 0", kPathOk, R"({"found":true,"source":"path"})"},
        {"PATH ffmpeg exits 1", kPathFails, R"({"found":false,"source":null})"},
        {"nothing anywhere", kNothing, R"({"found":false,"source":null})"},
    };
    for (const auto& c : cases) {
        InvokeBed bed;
        switch (c.setup) {
            case kBundledAndManaged:
                std::filesystem::create_directories(bed.binaries);
                std::filesystem::create_directories(bed.managed);
                // Neither is run: a script that fails would otherwise show.
                write_script(bed.binaries + "/ffmpeg", "exit 1\n");
                write_script(bed.managed + "/ffmpeg", "exit 1\n");
                break;
            case kManagedFolder:
                // A folder is enough, because the managed lookup only asks whether something of
                // that name exists.
                std::filesystem::create_directories(bed.managed + "/ffmpeg");
                break;
            case kPathOk:
                // Exits 0 only for exactly one argument, "-version", and 5 otherwise, so a found
                // result also confirms the argument list.
                write_script(bed.bin + "/ffmpeg", "[ \"$1\" = -version ] && [ $# = 1 ] && exit 0\nexit 5\n");
                break;
            case kPathFails:
                // Its output on both streams must not reach the invoke output, which the one-line
                // assertion below checks.
                write_script(bed.bin + "/ffmpeg", "echo 'talks' ; echo 'and complains' >&2; exit 1\n");
                break;
            case kNothing:
                break;
        }
        auto out = bed.invoke("ffmpeg_status", nullptr, bed.bin);
        ASSERT_EQ(out.lines.size(), 1u) << c.name;
        EXPECT_EQ(to_compact_json(answer_of(out)), R"({"ok":true,"value":)" + c.answer + "}") << c.name;
    }
}

// Without a PATH argument the check is expected to reach an ffmpeg installed on the host.
TEST(FfmpegStatus, DebiansFfmpegOnPath) {
    InvokeBed bed;
    auto out = bed.invoke("ffmpeg_status", nullptr);
    EXPECT_EQ(to_compact_json(answer_of(out)), R"({"ok":true,"value":{"found":true,"source":"path"}})");
}

TEST(FfmpegStatus, AHangingFfmpegIsGivenUpAndCountsAsNotFound) {
    InvokeBed bed;
    // Sleeps far beyond kVersionRunLimit (10 s), so the status run must give up on it.
    write_script(bed.bin + "/ffmpeg", "exec /bin/sleep 600\n");
    auto out = bed.invoke("ffmpeg_status", nullptr, bed.bin);
    EXPECT_EQ(to_compact_json(answer_of(out)), R"({"ok":true,"value":{"found":false,"source":null}})");
    // The killed child was reaped, so nothing of it is left running.
    platform::Command pgrep{"/usr/bin/pgrep", {"-f", bed.bin}};
    pgrep.out = platform::Stdio::Pipe;
    auto found = platform::run(pgrep);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->out, "");
}

TEST(ResolveTool, ManagedFolderThenBareName) {
    TempDir data;
    // Pointing XDG_DATA_HOME into the temporary folder fixes where the managed folder lies.
    ScopedEnv xdg("XDG_DATA_HOME", data.path());
    const std::string managed = data / "com.dunmere.nabrisk/ffmpeg";
    EXPECT_EQ(media::ffmpeg_dir(), managed);
    // Until the managed folder holds something, the bare name is returned for the PATH search.
    EXPECT_EQ(media::resolve_tool("ffmpeg"), "ffmpeg");

    std::filesystem::create_directories(managed);
    // An empty file counts, since only existence is checked; only ffmpeg is placed, so ffprobe
    // stays on its bare name.
    write_file(managed + "/ffmpeg", "");
    EXPECT_EQ(media::resolve_tool("ffmpeg"), managed + "/ffmpeg");
    EXPECT_EQ(media::resolve_tool("ffprobe"), "ffprobe");
    EXPECT_EQ(media::find_installed_tool("ffprobe"), std::nullopt);
}

TEST(ResolveTool, BundledWinsAndIsUsedByTheProbe) {
    InvokeBed bed;
    std::filesystem::create_directories(bed.binaries);
    std::filesystem::create_directories(bed.managed);
    write_script(bed.binaries + "/ffprobe",
                 "printf '%s' '{\"format\":{\"duration\":\"1.5\"},\"streams\":[]}'\n");
    // Fails with "managed" on stderr, which must not show while the bundled copy exists.
    write_script(bed.managed + "/ffprobe", "echo managed >&2; exit 1\n");
    auto out = bed.invoke("probe_video", {{"path", "x.mp4"}});
    EXPECT_EQ(answer_of(out)["value"]["duration"], 1.5) << to_compact_json(answer_of(out));

    // With the bundled copy gone the managed one is run, and its stderr ends up in the error text.
    std::filesystem::remove(bed.binaries + "/ffprobe");
    out = bed.invoke("probe_video", {{"path", "x.mp4"}});
    EXPECT_EQ(answer_of(out)["error"], "ffprobe failed: managed\n");
}

}  // namespace
