// A project made in the real window: New, then two videos imported through
// the page's buttons with the dialogs answered by the stand-in; the project
// file and the cache folders on disk afterwards; then the project opened
// again after its videos moved, and a copy of it imported as editor.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "platform/gtk/tests/harness_run.h"
#include "shell/json.h"
#include "tests/support.h"

using namespace nabrisk;
using namespace nabrisk::test;
namespace fs = std::filesystem;

namespace {

// Numbers as the page sends them: a whole number has no fraction.
Json as_page_numbers(Json v) {
    if (v.is_number_float() && std::isfinite(v.get<double>()) && v.get<double>() == std::floor(v.get<double>()))
        return Json(static_cast<std::int64_t>(v.get<double>()));
    if (v.is_structured())
        for (auto& item : v) item = as_page_numbers(item);
    return v;
}

// The clip record the page builds from the probe's answer, once processed.
Json clip_of(const std::string& path, const std::string& name) {
    InvokeOutput probe = run_invoke("probe_video", to_compact_json(Json{{"path", path}}));
    EXPECT_EQ(probe.exit_code, 0) << probe.stderr_text;
    Json a = probe.lines.back()["value"];
    return as_page_numbers(Json{{"id", a["clip_id"]},
                                {"path", path},
                                {"name", name},
                                {"duration", a["duration"]},
                                {"width", a["width"]},
                                {"height", a["height"]},
                                {"fps", a["fps"]},
                                {"audioTracks", a["audio_tracks"]},
                                {"processed", true}});
}

// A JSON text with its keys sorted, for comparing records whatever their key order.
std::string sorted(const char* text) { return to_pretty_json(Json::parse(text)); }

// One step of harness/projects.js in a fresh window, the dialogs answered
// by `answers` (one JSON answer a line); its results, with no script error
// and none of the page's project messages showing.
std::map<std::string, Json> run_step(const TempDir& cwd, const TempDir& home, const std::string& answers_file,
                                     const std::vector<Json>& answers, Json config) {
    std::string lines;
    for (const auto& a : answers) lines += to_compact_json(a) + "\n";
    write_file(answers_file, lines);
    std::string script = std::string(NABRISK_SOURCE_DIR) + "/platform/gtk/tests/harness/projects.js";
    ShellRun run = run_shell(cwd.path(), home.path(), std::string(kXvfb) + quote(NABRISK_HARNESS_PATH) + " " + quote(script),
                             "NABRISK_DIALOG_STANDIN=" + quote(answers_file) +
                                 " NABRISK_HARNESS_CONFIG=" + quote(to_compact_json(config)));
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    auto results = harness_results(run.out);
    EXPECT_EQ(results.count("script_error"), 0u) << results["script_error"];
    EXPECT_EQ(results["page_mounted"], true);
    // Start-up checks may show their own message, never a project one.
    std::string message = results["message_line"].is_string() ? results["message_line"].get<std::string>() : "";
    for (const char* text : {"Import failed", "Processing failed", "skipped", "Saving the project failed", "Missing video",
                             "Failed to open project", "Still missing"})
        EXPECT_EQ(message.find(text), std::string::npos) << message;
    return results;
}

}  // namespace

TEST(ProjectWindow, NewImportReopenAndImportAsEditor) {
    test::TempDir dir, home, cwd;
    std::string one = dir / "first clip.mp4", two = dir / "Second Clip.MKV";
    ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 "
           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac " + quote(one));
    ffmpeg("-f lavfi -i testsrc2=size=256x144:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
           "-f lavfi -i sine=frequency=880:sample_rate=44100 -t 4 -map 0:v -map 1:a -map 2:a "
           "-metadata:s:a:0 title=Host -metadata:s:a:1 title=Guest "
           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac " + quote(two));
    std::string project = dir / "review.nbproj", answers = dir / "dialog-answers.txt";
    std::string screenshot = screens_dir() + "/project-imported.png";
    fs::remove(screenshot);
    // The save dialog of New, then the open dialog of "+ Import Videos".
    auto results = run_step(cwd, home, answers, {project, Json::array({one, two})},
                            {{"step", "new"}, {"project", project}, {"projectName", "review.nbproj"}, {"screenshot", screenshot}});

    Json clips = Json::array({clip_of(one, "first clip.mp4"), clip_of(two, "Second Clip.MKV")});
    ASSERT_EQ(clips[1]["audioTracks"].size(), 2u) << clips[1];

    // What the page showed and heard.
    EXPECT_EQ(results["project_named"], true);
    EXPECT_EQ(results["clips_listed"], true);
    EXPECT_EQ(results["clip_names"], "first clip.mp4, Second Clip.MKV");
    Json ids = Json::array({clips[0]["id"], clips[1]["id"]});
    if (ids[1] < ids[0]) std::swap(ids[0], ids[1]);
    EXPECT_EQ(results["done_events"], ids);
    EXPECT_EQ(results["saved_clips"], Json::parse(R"([{"name":"first clip.mp4","processed":true},
                                                      {"name":"Second Clip.MKV","processed":true}])"));

    // The dialogs the page asked for, in order.
    std::vector<Json> asked;
    std::istringstream log(test::read_file(answers + ".log"));
    for (std::string line; std::getline(log, line);) asked.push_back(parse_json(line).value());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(to_pretty_json(asked[0]), sorted(R"({"op":"save","args":{"options":{"title":"Create project",
        "filters":[{"name":"Nabrisk Project","extensions":["nbproj"]}]}}})")) << asked[0];
    EXPECT_EQ(to_pretty_json(asked[1]), sorted(R"j({"op":"open","args":{"options":{"title":"Import videos (appended in order)",
        "multiple":true,"filters":[{"name":"Video","extensions":["mp4","mkv","mov","webm","avi","ts","m4v","flv"]}]}}})j"))
        << asked[1];

    // The project file: sorted keys, two-space indentation, no final newline.
    Json expected{{"version", 1}, {"clips", clips}, {"notes", Json::array()}, {"beepTrack", nullptr},
                  {"trackNames", Json::object()}};
    EXPECT_EQ(test::read_file(project), to_pretty_json(expected));

    // Every cache file of both clips, beside the project.
    for (const auto& clip : clips) {
        std::string folder = dir / ("review.cache/" + clip["id"].get<std::string>());
        std::vector<std::string> names{"thumbs_001.jpg", "thumbs.json"};
        for (std::size_t n = 0; n < clip["audioTracks"].size(); ++n) {
            names.push_back("track_" + std::to_string(n) + ".ogg");
            names.push_back("track_" + std::to_string(n) + ".peaks");
        }
        for (const auto& name : names) {
            ASSERT_TRUE(fs::is_regular_file(folder + "/" + name)) << folder << "/" << name;
            EXPECT_GT(fs::file_size(folder + "/" + name), 0u) << name;
        }
    }
    EXPECT_GT(fs::file_size(screenshot), 10000u);
    EXPECT_TRUE(fs::is_empty(cwd.path()));

    // The videos moved into media/ beside the project: Open finds them,
    // saves the new paths at once, says nothing and processes both again.
    fs::create_directories(dir / "media");
    fs::rename(one, dir / "media/first clip.mp4");
    fs::rename(two, dir / "media/Second Clip.MKV");
    results = run_step(cwd, home, answers, {project}, {{"step", "open"}});
    EXPECT_EQ(results["done_events"], ids);
    EXPECT_EQ(results["clip_names"], "first clip.mp4, Second Clip.MKV");
    // Saved while the clips were still unprocessed on this open.
    for (auto& clip : expected["clips"]) {
        clip["path"] = dir / ("media/" + clip["name"].get<std::string>());
        clip["processed"] = false;
    }
    EXPECT_EQ(test::read_file(project), to_pretty_json(expected));

    // Somebody else's copy whose paths point nowhere here: Import as editor
    // finds the videos in media/ beside it and "Open Project" rewrites it.
    std::string handoff = dir / "handoff.nbproj";
    Json theirs = expected;
    for (auto& clip : theirs["clips"]) clip["path"] = "/nowhere/" + clip["name"].get<std::string>();
    test::write_file(handoff, to_pretty_json(theirs));
    results = run_step(cwd, home, answers, {handoff}, {{"step", "editor"}});
    EXPECT_EQ(results["dialog_shown"], true);
    EXPECT_EQ(results["paths"], Json::array({dir / "media/first clip.mp4", dir / "media/Second Clip.MKV"}));
    EXPECT_EQ(results["status"], "All clips are linked.");
    EXPECT_EQ(results["dialog_closed"], true);
    EXPECT_EQ(results["done_events"], ids);
    EXPECT_EQ(results["clip_names"], "first clip.mp4, Second Clip.MKV");
    EXPECT_EQ(test::read_file(handoff), to_pretty_json(expected));
    for (const auto& clip : clips)
        EXPECT_TRUE(fs::is_regular_file(dir / ("handoff.cache/" + clip["id"].get<std::string>() + "/thumbs.json")));
}
