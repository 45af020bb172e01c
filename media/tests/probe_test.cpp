/*
 * Checks the probing side of the media module: clip_id_for and is_plain_clip_id, read_probe_report
 * turning ffprobe JSON into duration, size, frame rate and audio tracks, and the probe_video
 * command end to end through an InvokeBed. The parsing tests feed hand-built documents made by
 * report(). The ProbeVideo tests either build real clips with make_media and run the real ffprobe,
 * or write a shell script named ffprobe into bed.binaries to produce report shapes and failures
 * that real ffprobe does not. Errors are compared as exact strings, so any change in wording shows
 * up here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "media/clip_id.h"
#include "media/probe_media.h"
#include "media/tests/media_support.h"

using namespace nabrisk;
using namespace nabrisk::test;

namespace {

// The id depends on both the path text and the file's contents: it differs between an absent, an
// empty and a 1000-byte file, and between spellings of the same file. The test switches into a
// fresh directory so the relative name abc points at a file it controls.
TEST(ClipId, PublishedVectors) {
    TempDir dir;
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // No file named abc exists yet, so this pins the id for a missing file.
    EXPECT_EQ(media::clip_id_for("abc"), "ef09e0f4895a251d");
    write_file("abc", "");
    EXPECT_EQ(media::clip_id_for("abc"), "55f5729fabebe13f");
    write_file("abc", std::string(1000, 'x'));
    EXPECT_EQ(media::clip_id_for("abc"), "ff305eb164451b32");
    // Another spelling of the same file is another clip.
    EXPECT_NE(media::clip_id_for("./abc"), "ff305eb164451b32");
    // An absolute spelling of the same file also gives a different id.
    EXPECT_NE(media::clip_id_for(dir / "abc"), "ff305eb164451b32");
    // Restored by hand; the EXPECTs above do not abort, so this line always runs and later tests
    // get the old directory back.
    std::filesystem::current_path(old);
}

TEST(ClipId, PlainFolderNames) {
    // Letters, digits, dash, underscore and dot are accepted, and so is a name made only of dots
    // unless it is . or ..; empty names, either kind of separator, spaces, non-ASCII and control
    // characters are rejected.
    for (const char* ok : {"a", "0123abcdef", "A-b_c.d", "..."}) EXPECT_TRUE(media::is_plain_clip_id(ok)) << ok;
    for (const char* bad : {"", ".", "..", "..\\x", "a/b", "/abs", "a b", "é", "x\n"})
        EXPECT_FALSE(media::is_plain_clip_id(bad)) << bad;
}

// The streams text is spliced in verbatim, and format defaults to a duration of "10.5" so
// stream-focused tests always get a valid report.
std::string report(const std::string& streams, const std::string& format = R"({"duration":"10.5"})") {
    return R"({"format":)" + format + R"(,"streams":)" + streams + "}";
}

// Duration must be a JSON string that parses completely as a number, keeping sign, zero and
// exponent ("1e2" gives 100). A JSON number, N/A, leading space, a missing key, a non-object
// format or a missing format all give the same single error.
TEST(ProbeReport, Duration) {
    struct Case {
        std::string doc;
        std::optional<double> duration;  // none: "no duration in ffprobe output"
    } cases[] = {
        {report("[]"), 10.5},
        {report("[]", R"({"duration":"-3"})"), -3.0},
        {report("[]", R"({"duration":"0"})"), 0.0},
        {report("[]", R"({"duration":"1e2"})"), 100.0},
        {report("[]", R"({"duration":10.5})"), std::nullopt},
        {report("[]", R"({"duration":"N/A"})"), std::nullopt},
        {report("[]", R"({"duration":" 10"})"), std::nullopt},
        {report("[]", R"({})"), std::nullopt},
        {report("[]", R"([1])"), std::nullopt},
        {R"({"streams":[]})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = media::read_probe_report(c.doc);
        if (c.duration) {
            ASSERT_TRUE(r) << c.doc << r.error();
            EXPECT_EQ(r->duration, *c.duration) << c.doc;
        } else {
            ASSERT_FALSE(r) << c.doc;
            EXPECT_EQ(r.error(), "no duration in ffprobe output") << c.doc;
        }
    }
    // NaN parses as a valid duration and serializes as JSON null; the other fields show the
    // defaults of an empty report: zero size and fps, no tracks, empty clip_id.
    auto nan = media::read_probe_report(report("[]", R"({"duration":"NaN"})"));
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->duration));
    EXPECT_EQ(to_compact_json(media::serialize_probe_result(*nan)),
              R"({"duration":null,"width":0,"height":0,"fps":0.0,"audio_tracks":[],"clip_id":""})");
}

TEST(ProbeReport, BadJson) {
    // Malformed JSON, including trailing text after a complete value, gets its own prefix plus a
    // line position, unlike the duration error.
    for (const char* doc : {"", "{", R"({"format":{}} x)", "not json"}) {
        auto r = media::read_probe_report(doc);
        ASSERT_FALSE(r) << doc;
        EXPECT_TRUE(r.error().starts_with("bad ffprobe json: ")) << r.error();
        EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
    // Whitespace and newlines around the document do not count as trailing text.
    auto spaced = media::read_probe_report("\n  " + report("[]") + "  \n");
    EXPECT_TRUE(spaced);
}

// fps is num/den from avg_frame_rate, so 30000/1001 gives 29.97002997002997. A denominator that
// fails to parse still yields the numerator (50/x gives 50). A 0 denominator, a negative
// denominator, a bare number, three parts, N/A or a non-string gives 0.
TEST(ProbeReport, FrameRates) {
    struct Case {
        std::string streams;
        double fps;
    } cases[] = {
        {R"([{"codec_type":"video","width":8,"avg_frame_rate":"30000/1001"}])", 29.97002997002997},
        {R"([{"codec_type":"video","width":8,"avg_frame_rate":"25/1"}])", 25},
        {R"([{"codec_type":"video","width":8,"avg_frame_rate":"0/0"}])", 0},
        {R"([{"codec_type":"video","width":8,"avg_frame_rate":"N/A"}])", 0},
        {R"([{"codec_type":"video","width":8,"avg_frame_rate":"x/2"}])", 0},
        {R"([{"codec_type":"video","width":8,"avg_frame_rate":"50/x"}])", 50},
        {R"([{"codec_type":"video","width":8,"avg_frame_rate":"25"}])", 0},
        {R"([{"codec_type":"video","width":8,"avg_frame_rate":"1/2/3"}])", 0},
        {R"([{"codec_type":"video","width":8,"avg_frame_rate":"5/-1"}])", 0},
        {R"([{"codec_type":"video","width":8,"avg_frame_rate":25}])", 0},
        // A first stream without a width gives way to the next; its rate stays when the next has none usable.
        {R"([{"codec_type":"video","avg_frame_rate":"24/1"},{"codec_type":"video","width":8,"avg_frame_rate":"0/0"}])", 24},
        {R"([{"codec_type":"video","avg_frame_rate":"24/1"},{"codec_type":"video","width":8,"avg_frame_rate":"30/1"}])", 30},
        // Once a width is known, later video streams are not looked at.
        {R"([{"codec_type":"video","width":8,"avg_frame_rate":"24/1"},{"codec_type":"video","width":9,"avg_frame_rate":"30/1"}])", 24},
    };
    // Only streams vary; the default format keeps every report valid so fps alone is compared.
    for (const auto& c : cases) {
        auto r = media::read_probe_report(report(c.streams));
        ASSERT_TRUE(r) << c.streams;
        EXPECT_EQ(r->fps, c.fps) << c.streams;
    }
}

TEST(ProbeReport, StreamWalk) {
    // The first video stream with a width supplies width, height and fps, so the earlier
    // height-only video is ignored. codec_type matching is case-sensitive, so Audio is skipped.
    // Audio streams get a running index from 0 whatever other stream types lie between them.
    auto r = media::read_probe_report(report(R"([
        {"codec_type":"audio","codec_name":"aac","channels":6,"tags":{"title":"Room"}},
        {"codec_type":"video","height":480},
        {"codec_type":"subtitle","codec_name":"subrip"},
        {"codec_type":"Audio","codec_name":"skipped"},
        {"codec_type":"video","width":1280,"height":720,"avg_frame_rate":"25/1"},
        {"codec_type":"audio","channels":6.0,"tags":{"title":7},"codec_name":null},
        {"codec_type":"audio","channels":-1},
        {"codec_type":"audio","channels":4294967298,"tags":"x"},
        {"codec_type":"audio","channels":"2"},
        {"codec_type":"audio","channels":18446744073709551615},
        {"codec_type":"audio","channels":18446744073709551616}
    ])"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->width, 1280u);
    EXPECT_EQ(r->height, 720u);
    EXPECT_EQ(r->fps, 25.0);
    // Channels default to 2 when the value is not an unsigned JSON integer: 6.0, -1, "2", and a
    // number past 64 bits. Large integers are narrowed to 32 bits rather than rejected, so
    // 4294967298 gives 2 and the 64-bit maximum gives 4294967295. title and codec are null when
    // missing, null, or not strings.
    EXPECT_EQ(to_compact_json(media::serialize_audio_tracks_field(r->audio_tracks)),
              R"([{"index":0,"title":"Room","channels":6,"codec":"aac"},)"
              R"({"index":1,"title":null,"channels":2,"codec":null},)"
              R"({"index":2,"title":null,"channels":2,"codec":null},)"
              R"({"index":3,"title":null,"channels":2,"codec":null},)"
              R"({"index":4,"title":null,"channels":2,"codec":null},)"
              R"({"index":5,"title":null,"channels":4294967295,"codec":null},)"
              R"({"index":6,"title":null,"channels":2,"codec":null}])");

    // 4294967301 is 2^32+5 and narrows to 5; a negative width falls back to 0.
    auto widths = media::read_probe_report(report(R"([{"codec_type":"video","width":-1,"height":4294967301}])"));
    ASSERT_TRUE(widths);
    EXPECT_EQ(widths->width, 0u);
    EXPECT_EQ(widths->height, 5u);

    // streams given as an object instead of an array is accepted and yields no tracks.
    auto no_streams = media::read_probe_report(R"({"format":{"duration":"3"},"streams":{}})");
    ASSERT_TRUE(no_streams);
    EXPECT_EQ(no_streams->audio_tracks.size(), 0u);
}

// Each test gets its own InvokeBed; its dir holds generated files, and tests that script ffprobe
// create its binaries folder first.
class ProbeVideo : public ::testing::Test {
protected:
    InvokeBed bed;
};

TEST_F(ProbeVideo, TitledTracksFromRealFfprobe) {
    const std::string clip = bed.dir / "clip one.mkv";
    // Builds a 2-second 320x180 clip at 30000/1001 fps with three sine tracks. The second track is
    // forced to two channels and the first and third get titles, so the answer shows per-track
    // title, channel count and codec.
    make_media({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30000/1001:d=2", "-f", "lavfi", "-i", "sine=f=300:d=2",
                "-f", "lavfi", "-i", "sine=f=500:d=2", "-f", "lavfi", "-i", "sine=f=700:d=2", "-map", "0", "-map",
                "1", "-map", "2", "-map", "3", "-ac:a:1", "2", "-metadata:s:a:0", "title=Host mic",
                "-metadata:s:a:2", "title=Guest", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libopus",
                clip});
    auto out = bed.invoke("probe_video", {{"path", clip}});
    const Json& a = answer_of(out);
    ASSERT_EQ(a["ok"], true) << to_compact_json(a);
    const Json& v = a["value"];
    EXPECT_NEAR(v["duration"].get<double>(), 2.0, 0.1);
    EXPECT_EQ(v["width"], 320);
    EXPECT_EQ(v["height"], 180);
    EXPECT_EQ(v["fps"], 29.97002997002997);
    EXPECT_EQ(to_compact_json(v["audio_tracks"]),
              R"([{"index":0,"title":"Host mic","channels":1,"codec":"opus"},)"
              R"({"index":1,"title":null,"channels":2,"codec":"opus"},)"
              R"({"index":2,"title":"Guest","channels":1,"codec":"opus"}])");
    // clip_id is derived from the path string exactly as passed to the command.
    EXPECT_EQ(v["clip_id"], media::clip_id_for(clip));
    // Keys in field order.
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"duration", "width", "height", "fps", "audio_tracks", "clip_id"}));
}

// An audio-only file leaves width, height and fps at zero.
TEST_F(ProbeVideo, AudioOnlyAndMixedStreamOrder) {
    const std::string audio = bed.dir / "voice.m4a";
    make_media({"-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac", audio});
    auto out = bed.invoke("probe_video", {{"path", audio}});
    const Json& v = answer_of(out)["value"];
    EXPECT_EQ(v["width"], 0);
    EXPECT_EQ(v["height"], 0);
    EXPECT_EQ(v["fps"], 0.0);
    EXPECT_EQ(to_compact_json(v["audio_tracks"]), R"([{"index":0,"title":null,"channels":1,"codec":"aac"}])");

    // audio, video, subtitle, audio
    const std::string srt = bed.dir / "subs.srt";
    write_file(srt, "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
    const std::string mixed = bed.dir / "mixed.mkv";
    // The mixed file orders streams audio, video, subtitle, audio; indices 0 and 1 show that only
    // audio streams are counted.
    make_media({"-f", "lavfi", "-i", "sine=f=440:d=1", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1", "-i", srt,
                "-f", "lavfi", "-i", "sine=f=660:d=1", "-map", "0:a", "-map", "1:v", "-map", "2:s", "-map", "3:a",
                "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s", "srt", mixed});
    out = bed.invoke("probe_video", {{"path", mixed}});
    const Json& m = answer_of(out)["value"];
    EXPECT_EQ(m["width"], 64);
    EXPECT_EQ(m["fps"], 25.0);
    ASSERT_EQ(m["audio_tracks"].size(), 2u);
    EXPECT_EQ(m["audio_tracks"][0]["index"], 0);
    EXPECT_EQ(m["audio_tracks"][1]["index"], 1);
}

TEST_F(ProbeVideo, FfprobeFailureCarriesItsWholeStandardError) {
    const std::string junk = bed.dir / "junk.mp4";
    write_file(junk, "this is no video");
    // Runs /usr/bin/ffprobe directly with the same arguments to capture the exact standard error
    // the command should forward after its prefix.
    platform::Command direct{"/usr/bin/ffprobe", media::ffprobe_args(junk)};
    direct.out = direct.err = platform::Stdio::Pipe;
    auto expected = platform::run(direct);
    ASSERT_TRUE(expected);
    ASSERT_FALSE(expected->err.empty());

    auto out = bed.invoke("probe_video", {{"path", junk}});
    // ffprobe names its demuxer's address, which differs from run to run.
    auto no_address = [](std::string text) { return std::regex_replace(text, std::regex("@ 0x[0-9a-f]+"), "@"); };
    // Only the addresses are normalised; everything else, including newlines, must match byte for
    // byte.
    EXPECT_EQ(no_address(answer_of(out)["error"]), no_address("ffprobe failed: " + expected->err));
}

TEST_F(ProbeVideo, StandInReportsAndFailures) {
    // The folder must exist before scripts named ffprobe are written into it for each case.
    std::filesystem::create_directories(bed.binaries);
    struct Case {
        std::string script, answer;
    } cases[] = {
        // Shapes real ffprobe does not produce.
        {"cat <<'END'\n" + report(R"([{"codec_type":"video","avg_frame_rate":"24/1"},)"
                                  R"({"codec_type":"video","width":1280,"height":720,"avg_frame_rate":"0/0"},)"
                                  R"({"codec_type":"audio","channels":6.0}])") +
             "\nEND\n",
         R"({"ok":true,"value":{"duration":10.5,"width":1280,"height":720,"fps":24.0,"audio_tracks":[{"index":0,"title":null,"channels":2,"codec":null}],"clip_id":"CLIP"}})"},
        {"echo '{\"format\":{\"duration\":\"N/A\"}}'\n", R"({"ok":false,"error":"no duration in ffprobe output"})"},
        {"echo '{\"format\":{\"duration\":12}}'\n", R"({"ok":false,"error":"no duration in ffprobe output"})"},
        {"echo '{\"format\":' ; echo 'oops'\n", R"({"ok":false,"error":"bad ffprobe json: syntax error)"},
        // Standard error whole and untrimmed, invalid UTF-8 replaced.
        {"printf '  first\\n\\377second\\n' >&2; echo '{}'; exit 1\n",
         "{\"ok\":false,\"error\":\"ffprobe failed:   first\\n\xEF\xBF\xBDsecond\\n\"}"},
    };
    for (const auto& c : cases) {
        write_script(bed.binaries + "/ffprobe", c.script);
        const std::string path = bed.dir / "x.mov";
        auto out = bed.invoke("probe_video", {{"path", path}});
        std::string expected = c.answer;
        // CLIP marks where the id of the probed path goes, since it is only known at run time.
        if (auto at = expected.find("CLIP"); at != std::string::npos)
            expected.replace(at, 4, media::clip_id_for(path));
        std::string got = to_compact_json(answer_of(out));
        // Answers ending in } are compared whole. The syntax-error answer is left open because the
        // parser's text after the prefix is not pinned, so only the start is checked.
        if (expected.ends_with("}"))
            EXPECT_EQ(got, expected) << c.script;
        else
            EXPECT_TRUE(got.starts_with(expected)) << got;
    }
}

TEST_F(ProbeVideo, SevenArgumentsAndNullStandardInput) {
    std::filesystem::create_directories(bed.binaries);
    const std::string log = bed.dir / "args.txt";
    // The script logs each argument on its own line and then whatever arrives on standard input. A
    // log with just the seven arguments shows that standard input is empty, and that a path with a
    // space arrives as one argument.
    write_script(bed.binaries + "/ffprobe",
                 "for a; do printf '%s\\n' \"$a\"; done > '" + log + "'\n"
                 "cat >> '" + log + "'\necho '{\"format\":{\"duration\":\"1\"}}'\n");
    auto out = bed.invoke("probe_video", {{"path", "a b.mkv"}});
    EXPECT_EQ(answer_of(out)["ok"], true);
    EXPECT_EQ(read_file(log), "-v\nerror\n-print_format\njson\n-show_format\n-show_streams\na b.mkv\n");
}

TEST_F(ProbeVideo, NoFfprobeAnywhere) {
    // With bed.bin passed as the third argument no ffprobe is found, and the spawn error keeps the
    // OS message and its code 2.
    auto out = bed.invoke("probe_video", {{"path", "x.mp4"}}, bed.bin);
    EXPECT_EQ(to_compact_json(answer_of(out)),
              R"x({"ok":false,"error":"failed to run ffprobe: No such file or directory (os error 2)"})x");
}

TEST_F(ProbeVideo, MissingArgument) {
    auto out = bed.invoke("probe_video", Json::object());
    // The error names the argument and the command, then gives the inner reason.
    EXPECT_EQ(answer_of(out)["error"], "invalid args `path` for command `probe_video`: command probe_video missing required key path");
}

}  // namespace
