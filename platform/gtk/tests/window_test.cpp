// The real window under Xvfb: start-up from an empty folder, the page from
// the compiled-in table, calls, events, plugins, asset URLs with media.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "platform/gtk/tests/harness_run.h"
#include "shell/json.h"
#include "tests/support.h"

using namespace nabrisk;
using namespace nabrisk::test;
namespace fs = std::filesystem;

TEST(Window, PageCallsEventsPluginsAndMedia) {
    test::TempDir dir, home, cwd;
    std::string video = dir / "clip one.mp4", image = dir / "thumb #1.jpg", json = dir / "thumbs.json";
    // Three minutes of picture and tone, small so it is made in seconds.
    ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=10 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 180 "
           "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac -movflags +faststart " + quote(video));
    ffmpeg("-f lavfi -i testsrc2=size=160x90 -frames:v 1 " + quote(image));
    // 16 bytes long; the range check below asks for bytes 2-5 of it, which are "inte".
    test::write_file(json, "{\"interval\":2.0}");
    std::string answers = dir / "dialog-answers.txt";
    // One JSON answer a line, taken in the order session.js raises dialogs: the open dialog's two
    // paths, then three button answers; each request is logged to the .log file checked further
    // down.
    test::write_file(answers, "[\"/tmp/a b.mp4\",\"/tmp/c.mp4\"]\n\"OK\"\n\"Cancel\"\n\"OK\"\n");
    std::string screenshot = screens_dir() + "/window-session.png";
    // Removed first so the size check cannot pass on an earlier run's screenshot.
    fs::remove(screenshot);

    // The seeks here must stay in step with targets[] below.
    Json config{{"dir", dir.path()},           {"video", video}, {"image", image},
                {"json", json},                {"seeks", Json::array({30.0, 95.5, 170.0})},
                {"screenshot", screenshot}};
    std::string script = std::string(NABRISK_SOURCE_DIR) + "/platform/gtk/tests/harness/session.js";
    // The harness prefixes this config to the script as window.__HARNESS__, so the script reads
    // its settings there.
    ShellRun run = run_shell(cwd.path(), home.path(), std::string(kXvfb) + quote(NABRISK_HARNESS_PATH) + " " + quote(script),
                        "NABRISK_DIALOG_STANDIN=" + quote(answers) +
                            " NABRISK_HARNESS_CONFIG=" + quote(to_compact_json(config)));
    // A nonzero exit, including kXvfb's 300-second timeout, ends the test here with both streams
    // printed.
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    std::map<std::string, Json> results;
    std::map<std::string, std::string> shell;
    std::istringstream lines(run.out);
    // Parsed here rather than by harness_results so the shell outputs are kept too and a timeout
    // line stops the test at once.
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("HARNESS ", 0) != 0) continue;
        auto parsed = parse_json(line.substr(8));
        ASSERT_TRUE(parsed.ok()) << line;
        Json m = *parsed;
        if (m["type"] == "result") results[m["name"].get<std::string>()] = m["value"];
        if (m["type"] == "shell") shell[m["name"].get<std::string>()] = m["output"].get<std::string>();
        ASSERT_NE(m["type"], "timeout") << run.out;
    }
    ASSERT_EQ(results.count("script_error"), 0u) << results["script_error"];
    ASSERT_TRUE(results.count("after_navigation")) << run.out << run.err;
    // Gives a call's error text, or "<answered ok>" when its result has no error key, so a call
    // that wrongly succeeds shows plainly in the failure message.
    auto error_of = [&](const char* name) { return results[name].value("error", std::string("<answered ok>")); };

    // The page comes from the compiled-in table at the window's size.
    EXPECT_EQ(results["location"], "nabrisk://localhost/index.html");
    // 1600 x 950 is also the window size the start-up test waits for.
    EXPECT_EQ(results["size"], Json::array({1600, 950}));
    EXPECT_EQ(results["page_mounted"], true);
    // The version reaches the page once support_info answers (a stub may still refuse).
    if (results["support_info"]["ok"] == true) EXPECT_EQ(results["support_info"]["value"]["version"], "26.0.3");
    // hints is the xprop WM_NORMAL_HINTS output the harness prints for a "hints" message; tree is
    // the output of a shell command the script names tree.
    EXPECT_NE(shell["hints"].find("minimum size: 1100 by 700"), std::string::npos) << shell["hints"];
    // Matches a line of a window tree listing: the title, the class pair, then the size.
    EXPECT_TRUE(std::regex_search(shell["tree"], std::regex("\"Nabrisk\": \\(\"nabrisk\" \"Nabrisk\"\\)\\s+1600x950")))
        << shell["tree"];

    // Calls and their answers.
    EXPECT_EQ(results["is_store_build"], (Json{{"ok", true}, {"value", false}}));
    EXPECT_EQ(error_of("unknown"), "Command no_such_command not found");
    // Command names are matched with their case: a capitalised known name is not found.
    EXPECT_EQ(error_of("case"), "Command Is_store_build not found");
    EXPECT_EQ(error_of("sync_arg_error"),
              "invalid args `path` for command `file_exists`: command file_exists missing required key path");
    EXPECT_EQ(error_of("async_arg_error").rfind("invalid args `path` for command `probe_video`: ", 0), 0u)
        << error_of("async_arg_error");
    EXPECT_EQ(results["sync_order"], Json::array({0, 1, 2, 3, 4}));

    // Events from a worker thread, in order; none after unlisten.
    EXPECT_EQ(results["events"], (Json{{"count", 300}, {"ordered", true}}));
    // Equal to the count above: no event reached the page's count after unlisten.
    EXPECT_EQ(results["events_after_unlisten"], 300);

    // Plugins.
    EXPECT_EQ(error_of("open_url_file"), "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(error_of("open_url_js"), "Not allowed to open url javascript:alert(1)");
    EXPECT_EQ(error_of("reveal_missing"), "No such file or directory (os error 2)");
    EXPECT_EQ(error_of("dialog_ask"), "plugin:dialog|ask not allowed");
    EXPECT_EQ(error_of("no_plugin"), "Command plugin:nothing|open not found");
    EXPECT_EQ(error_of("process_exit"), "plugin:process|exit not allowed");
    EXPECT_EQ(results["updater_check_settles"], true);
    EXPECT_EQ(results["link_rule"], Json::array({true, false, true, true, true, false, false, false, false, false}));
    // The link checks must leave the window on the page.
    EXPECT_EQ(results["location_after_links"], "nabrisk://localhost/index.html");
    EXPECT_EQ(results["open_dialog"], (Json{{"ok", true}, {"value", Json::array({"/tmp/a b.mp4", "/tmp/c.mp4"})}}));
    EXPECT_EQ(results["confirm_is_promise"], true);
    EXPECT_EQ(results["confirm_yes"], true);
    EXPECT_EQ(results["confirm_no"], false);
    std::string log = test::read_file(answers + ".log");
    EXPECT_NE(log.find("{\"op\":\"open\",\"args\":{\"options\":{\"multiple\":true,\"title\":\"Pick\"}}}"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"message\":\"Replace it?\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"message\":\"Hello\""), std::string::npos) << log;

    // Asset URLs.
    EXPECT_TRUE(std::regex_match(results["asset_base"].get<std::string>(),
                                 std::regex("http://127\\.0\\.0\\.1:\\d+/[0-9a-f]{32}/")));
    EXPECT_EQ(results["fetch_json"], (Json{{"ok", true}, {"value", {{"status", 200}, {"text", "{\"interval\":2.0}"}}}}));
    // Bytes 2-5 of the 16-byte json file come back as 206 with "inte" and a range naming the total
    // length.
    EXPECT_EQ(results["fetch_range"]["value"]["status"], 206) << results["fetch_range"];
    EXPECT_EQ(results["fetch_range"]["value"]["text"], "inte");
    EXPECT_EQ(results["fetch_range"]["value"]["range"], "bytes 2-5/16");
    EXPECT_EQ(results["fetch_missing"], (Json{{"ok", true}, {"value", 404}}));
    EXPECT_EQ(results["image"], Json::array({"load", 160, 90}));
    Json meta = results["video_metadata"];
    EXPECT_EQ(meta[0], "loadedmetadata") << meta;
    // Within 0.2 s of the 180 s the video was made with; 320 is its width.
    EXPECT_NEAR(meta[1].get<double>(), 180.0, 0.2);
    EXPECT_EQ(meta[2], 320);
    Json seeks = results["video_seeks"];
    ASSERT_EQ(seeks.size(), 3u) << seeks;
    // The same three seeks as in the config.
    const double targets[] = {30.0, 95.5, 170.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seeks[i][0], "seeked") << seeks;
        EXPECT_NEAR(seeks[i][1].get<double>(), targets[i], 0.2) << seeks;
    }
    EXPECT_EQ(results["video_plays"], true);
    EXPECT_EQ(results["video_missing"][0], "error") << results["video_missing"];

    // File drops from another window, with real pointer input.
    EXPECT_EQ(results["drag_drop"], Json::array({Json::array({"enter", Json::array({video, image})}), "over",
                                                 Json::array({"drop", Json::array({video, image})})}))
        << results["drag_drop"];
    // Dropping files must not navigate the web view to them.
    EXPECT_EQ(results["location_after_drop"], "nabrisk://localhost/index.html");
    // With drop false the harness releases the button back over the source window, so leave comes
    // instead of drop.
    EXPECT_EQ(results["drag_leave"], Json::array({Json::array({"enter", Json::array({json})}), "over", "leave"}))
        << results["drag_leave"];

    // Navigation away is refused and the page lives on.
    EXPECT_EQ(results["after_navigation"], Json::array({"nabrisk://localhost/index.html", "object"}));
    // Over 10000 bytes shows a screenshot with content was written.
    EXPECT_GT(fs::file_size(screenshot), 10000u);
    EXPECT_TRUE(fs::is_empty(cwd.path())) << "nothing is written into the working folder";
}

// The real dialogs, answered with key presses.
TEST(Window, NativeDialogs) {
    // dialogs.js answers the real toolkit dialogs with the harness's key messages, so no
    // NABRISK_DIALOG_STANDIN is set here.
    test::TempDir dir, home, cwd;
    std::string existing = dir / "old.nbproj";
    test::write_file(existing, "{}");
    std::string media = dir / "media";
    fs::create_directories(media);
    // Three videos in mixed case plus two other files; the expected result keeps only the three,
    // so the filter ignores case and rejects .txt and .part, and paths come in byte order,
    // capitals first.
    for (const char* name : {"UPPER.MP4", "lower.mp4", "Mixed.MkV", "notes.txt", "clip.mp4.part"})
        test::write_file(media + "/" + name, "x");
    Json config{{"dir", dir.path()}, {"existing", existing}, {"media", media}, {"screens", screens_dir()}};
    std::string script = std::string(NABRISK_SOURCE_DIR) + "/platform/gtk/tests/harness/dialogs.js";
    ShellRun run = run_shell(cwd.path(), home.path(),
                             std::string(kXvfb) + quote(NABRISK_HARNESS_PATH) + " " + quote(script),
                             "NABRISK_HARNESS_CONFIG=" + quote(to_compact_json(config)));
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::map<std::string, Json> results = harness_results(run.out);
    ASSERT_EQ(results.count("script_error"), 0u) << results["script_error"];
    EXPECT_EQ(results["save"], (Json{{"ok", true}, {"value", dir / "my project.nbproj"}})) << run.out;
    EXPECT_EQ(results["save_existing_kept"], (Json{{"ok", true}, {"value", nullptr}})) << run.out;
    EXPECT_EQ(results["save_existing_replaced"], (Json{{"ok", true}, {"value", existing}})) << run.out;
    // The replace answer leaves the existing file's content untouched.
    EXPECT_EQ(test::read_file(existing), "{}") << "the dialog only answers the path";
    EXPECT_EQ(results["videos"], (Json{{"ok", true}, {"value", Json::array({media + "/Mixed.MkV", media + "/UPPER.MP4",
                                                                            media + "/lower.mp4"})}}))
        << run.out;
    EXPECT_EQ(results["open"], (Json{{"ok", true}, {"value", existing}})) << run.out;
    EXPECT_EQ(results["open_cancelled"], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(results["message"], (Json{{"ok", true}, {"value", "Update"}}));
    EXPECT_EQ(results["confirm_escaped"], false);
}

// The application itself: started from an empty folder it opens its window
// at 1600 x 950 showing the page.
TEST(Window, ApplicationStartsFromAnEmptyFolder) {
    // No media folder: the app starts with nothing but a private home and an empty working folder.
    test::TempDir home, cwd;
    std::string shot = screens_dir() + "/app-start.png";
    fs::remove(shot);
    // Starts the app in the background, polls up to 150 times at 0.2 s (30 s) for a 1600x950
    // window, gives it 3 s more to draw, lists the window tree, screenshots the root window, then
    // kills the app and echoes its exit status.
    std::string inner =
        quote(NABRISK_APP_PATH) + " & P=$!; for i in $(seq 1 150); do xwininfo -root -tree | grep -q '1600x950' && break; "
        "sleep 0.2; done; sleep 3; xwininfo -root -tree; import -window root " + quote(shot) +
        "; kill $P; wait $P; echo \"app exit $?\"";
    // sh -c runs the whole script inside one xvfb-run, so every step shares its display.
    ShellRun run = run_shell(cwd.path(), home.path(), std::string(kXvfb) + "sh -c " + quote(inner));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\"Nabrisk\": \\(\"nabrisk\" \"Nabrisk\"\\)\\s+1600x950")))
        << run.out << run.err;
    // 143 is 128 plus 15, the status of a process ended by SIGTERM.
    EXPECT_NE(run.out.find("app exit 143"), std::string::npos) << run.out;  // still running until killed
    EXPECT_GT(fs::file_size(shot), 10000u);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(Window, StartupFailuresExitWith101) {
    test::TempDir home, cwd;
    // No display: the application cannot be built.
    ShellRun no_display = run_shell(cwd.path(), home.path(), "env -u DISPLAY -u WAYLAND_DISPLAY " + quote(NABRISK_APP_PATH));
    EXPECT_EQ(no_display.exit_code, 101) << no_display.err;
    EXPECT_NE(no_display.err.find("error while running nabrisk application"), std::string::npos) << no_display.err;

    // The configuration cannot be built: one line saying so, exit 101.
    std::string script = std::string(NABRISK_SOURCE_DIR) + "/platform/gtk/tests/harness/session.js";
    // --broken-config makes the harness's build_context throw; the expected stderr shows that this
    // failure, thrown message included, is reported with exit 101 even with DISPLAY unset.
    ShellRun broken = run_shell(cwd.path(), home.path(),
                           "env -u DISPLAY " + quote(NABRISK_HARNESS_PATH) + " " + quote(script) + " --broken-config");
    EXPECT_EQ(broken.exit_code, 101) << broken.err;
    EXPECT_NE(broken.err.find("failed to create the generated configuration\n"), std::string::npos) << broken.err;
    EXPECT_NE(broken.err.find("broken configuration"), std::string::npos) << broken.err;
}
