#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <random>

#include "media/clip_pipeline.h"
#include "media/tests/media_support.h"

using namespace nabrisk;
using namespace nabrisk::test;
namespace fs = std::filesystem;

namespace {

// The plain reading of the peaks rule, sample by sample.
std::string reference_peaks(const std::string& samples) {
    // Each 320-byte block is 160 little-endian signed samples. The block's minimum and maximum are
    // each shifted right by 8 into one signed byte, two bytes per block, and a trailing partial
    // block is dropped.
    std::string out;
    for (size_t at = 0; at + 320 <= samples.size(); at += 320) {
        int lo = 32767, hi = -32768;
        for (size_t i = 0; i < 320; i += 2) {
            auto s = static_cast<std::int16_t>(static_cast<unsigned char>(samples[at + i]) |
                                               (static_cast<unsigned char>(samples[at + i + 1]) << 8));
            lo = std::min<int>(lo, s);
            hi = std::max<int>(hi, s);
        }
        // The shift keeps the sign, so -1 stays -1 (byte FF) and -300 becomes -2 (byte FE).
        out.push_back(static_cast<char>(static_cast<std::int16_t>(lo) >> 8));
        out.push_back(static_cast<char>(static_cast<std::int16_t>(hi) >> 8));
    }
    return out;
}

// Writes each value as two little-endian bytes, so -1 gives FF FF and 513 gives 01 02.
std::string samples_le(const std::vector<int>& values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    return out;
}

TEST(Peaks, Blocks) {
    std::vector<int> ramp;
    // At i = 159 the ramp reaches -300 + 813 = 513, so the one block's minimum -300 >> 8 = -2 and
    // maximum 513 >> 8 = 2.
    for (int i = 0; i < 160; ++i) ramp.push_back(-300 + (813 * i) / 159);  // -300 .. 513
    EXPECT_EQ(media::peaks_of_samples(samples_le(ramp)), "\xFE\x02");
    EXPECT_EQ(media::peaks_of_samples(std::string(320, '\0')), std::string("\0\0", 2));
    EXPECT_EQ(media::peaks_of_samples(samples_le(std::vector<int>(160, -1))), "\xFF\xFF");
    EXPECT_EQ(media::peaks_of_samples(std::string(10000, '\x01')).size(), 62u);  // 31 pairs, 80 bytes dropped
    // 319 bytes fall short of one block, so nothing is produced.
    EXPECT_EQ(media::peaks_of_samples(std::string(319, '\x01')), "");

    // Extremes anywhere in the block, in every lane.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::string random;
    // Two hundred full blocks plus 37 extra samples; the extremes are planted at two prime
    // strides, so they land in many blocks and positions.
    for (int i = 0; i < 160 * 200 + 37; ++i) {
        int v = any(rng);
        if (i % 997 == 0) v = -32768;
        if (i % 991 == 0) v = 32767;
        random += samples_le({v});
    }
    EXPECT_EQ(media::peaks_of_samples(random), reference_peaks(random));
}

TEST(Thumbnails, IntervalCountSheetsAndFilter) {
    struct Case {
        double duration;
        double interval;
        std::uint32_t count, sheets;
        std::string filter_head;
    } cases[] = {
        {60, 2, 30, 1, "fps=1/2,"},
        {7200, 18, 400, 7, "fps=1/18,"},
        {9000, 22.5, 400, 7, "fps=1/22.5,"},
        {1234.5, 3.08625, 400, 7, "fps=1/3.08625,"},
        {20000, 30, 667, 11, "fps=1/30,"},
        {0, 2, 0, 0, "fps=1/2,"},
        {-5, 2, 0, 0, "fps=1/2,"},
        {5, 2, 3, 1, "fps=1/2,"},
        {128, 2, 64, 1, "fps=1/2,"},
        {130, 2, 65, 2, "fps=1/2,"},
        {1e300, 30, 4294967295u, 67108864, "fps=1/30,"},
    };
    // The interval is duration / 400, kept between 2 and 30: 7200 / 400 = 18, and 20000 / 400 = 50
    // is cut to 30. The count is the duration over the interval, rounded up: 5 / 2 = 2.5 gives 3,
    // and 20000 / 30 gives 667.
    for (const auto& c : cases) {
        // Sheets hold 64 each, rounded up: 64 fill one sheet, 65 need two, and 400 need 7. A huge
        // duration stops the count at the 32-bit maximum, giving 67108864 sheets, while zero,
        // negative and NaN durations give no thumbnails.
        auto info = media::thumb_info_for(c.duration);
        EXPECT_EQ(info.interval, c.interval) << c.duration;
        EXPECT_EQ(info.count, c.count) << c.duration;
        EXPECT_EQ(info.sheets, c.sheets) << c.duration;
        EXPECT_TRUE(media::thumbnail_filter(info.interval).starts_with(c.filter_head))
            << media::thumbnail_filter(info.interval);
    }
    EXPECT_EQ(media::thumb_info_for(std::nan("")).count, 0u);
    EXPECT_EQ(media::thumbnail_filter(2),
              "fps=1/2,scale=160:90:force_original_aspect_ratio=decrease,pad=160:90:(ow-iw)/2:(oh-ih)/2,tile=8x8");
    EXPECT_EQ(media::format_interval(7.5), "7.5");
    // Intervals keep every significant digit, so a value just above 2 is not printed as 2.
    EXPECT_EQ(media::format_interval(2.0000000000000004), "2.0000000000000004");
    // The index writes the interval as a JSON float, 2.0.
    EXPECT_EQ(to_compact_json(media::serialize_thumb_info(media::thumb_info_for(60))),
              R"({"interval":2.0,"cols":8,"rows":8,"tile_w":160,"tile_h":90,"count":30,"sheets":1})");
}

// One generated clip (5 s, two audio tracks) shared by the pipeline tests.
class Pipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_dir_ = new TempDir();
        clip_ = *media_dir_ / "clip.mkv";
        // Input 0 is 320x180 video; inputs 1 and 2 become two audio tracks, the first mixed to two
        // channels, and both are stored as FLAC.
        make_media({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=5", "-f", "lavfi", "-i",
                    "sine=f=440:d=5:sample_rate=48000", "-f", "lavfi", "-i",
                    "anoisesrc=d=5:c=pink:a=0.5:r=44100", "-map", "0", "-map", "1", "-map", "2", "-ac:a:0", "2",
                    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac", clip_});
    }
    static void TearDownTestSuite() {
        delete media_dir_;
        media_dir_ = nullptr;
    }

    Result<Json> process(const std::string& clip_id, std::uint64_t tracks, std::shared_ptr<RecordingHandle> app,
                         const std::string& cache = "") {
        // The duration sent is fixed at 5 s to match the shared clip.
        return call("process_clip",
                    {{"cacheDir", cache.empty() ? this->cache : cache},
                     {"path", clip_},
                     {"clipId", clip_id},
                     {"duration", 5.0},
                     {"audioTrackCount", tracks}},
                    app);
    }

    // "stage:track" of each run of events, consecutive repeats folded.
    static std::vector<std::string> steps(const RecordingHandle& app) {
        std::vector<std::string> out;
        for (const auto& [name, p] : app.events()) {
            // Stages not tied to a track, such as thumbnails and done, carry track -1.
            std::string step = p["stage"].get<std::string>() + ":" + std::to_string(p["track"].get<int>());
            if (out.empty() || out.back() != step) out.push_back(step);
        }
        return out;
    }

    static Json probe(const std::string& file) {
        // Uses the system ffprobe directly, apart from the program's own tool lookup.
        platform::Command cmd{"/usr/bin/ffprobe", {"-v", "error", "-print_format", "json", "-show_format",
                                                   "-show_streams", file}};
        cmd.out = platform::Stdio::Pipe;
        auto out = platform::run(cmd);
        EXPECT_TRUE(out && out->status.success());
        return out ? parse_json(out->out).value() : Json();
    }

    PrivateAppData data;
    TempDir work;
    std::string cache = work / "project cache";
    static inline TempDir* media_dir_ = nullptr;
    static inline std::string clip_;
};

TEST_F(Pipeline, FreshClipMakesEveryFile) {
    auto app = std::make_shared<RecordingHandle>();
    auto answer = process("c0ffee", 2, app);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    // Each track's audio comes before its peaks, tracks in order, then the thumbnails, then done.
    EXPECT_EQ(steps(*app), (std::vector<std::string>{"audio:0", "peaks:0", "audio:1", "peaks:1", "thumbnails:-1",
                                                     "done:-1"}));
    // Each stage ends at 1; peaks and done send only that.
    auto events = app->events();
    for (size_t i = 0; i < events.size(); ++i) {
        const Json& p = events[i].second;
        EXPECT_EQ(p["clip_id"], "c0ffee");
        EXPECT_LE(p["progress"].get<double>(), 1.0);
        bool last_of_step = i + 1 == events.size() || events[i + 1].second["stage"] != p["stage"] ||
                            events[i + 1].second["track"] != p["track"];
        if (last_of_step || p["stage"] == "peaks" || p["stage"] == "done") {
            EXPECT_EQ(p["progress"], 1.0) << i;
        }
    }
    EXPECT_EQ(to_compact_json(events.back().second), R"({"clip_id":"c0ffee","stage":"done","track":-1,"progress":1.0})");

    const std::string folder = cache + "/c0ffee";
    for (int n = 0; n < 2; ++n) {
        const std::string ogg = folder + "/track_" + std::to_string(n) + ".ogg";
        Json info = probe(ogg);
        ASSERT_EQ(info["streams"].size(), 1u) << ogg;
        EXPECT_EQ(info["streams"][0]["codec_name"], "opus");
        // Every output track must have two channels, whatever the source track held.
        EXPECT_EQ(info["streams"][0]["channels"], 2);
        EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 5.0, 0.1);
        EXPECT_FALSE(fs::exists(folder + "/track_" + std::to_string(n) + ".part.ogg"));

        // Decodes the same track to mono 16-bit at 4000 Hz, the form the peaks are compared
        // against; one 320-byte block is then 40 ms.
        platform::Command decode{"/usr/bin/ffmpeg", {"-v", "error", "-i", clip_, "-map", "0:a:" + std::to_string(n),
                                                     "-ac", "1", "-ar", "4000", "-f", "s16le", "pipe:1"}};
        decode.out = platform::Stdio::Pipe;
        auto samples = platform::run(decode);
        ASSERT_TRUE(samples && samples->status.success());
        std::string peaks = read_file(folder + "/track_" + std::to_string(n) + ".peaks");
        EXPECT_EQ(peaks.size(), samples->out.size() / 320 * 2);
        EXPECT_EQ(peaks, reference_peaks(samples->out)) << n;
        EXPECT_NE(peaks, std::string(peaks.size(), '\0'));  // real audio, not silence
    }
    EXPECT_EQ(read_file(folder + "/thumbs.json"),
              R"({"interval":2.0,"cols":8,"rows":8,"tile_w":160,"tile_h":90,"count":3,"sheets":1})");
    EXPECT_TRUE(fs::exists(folder + "/thumbs_001.jpg"));
    EXPECT_FALSE(fs::exists(folder + "/thumbs_002.jpg"));
    Json sheet = probe(folder + "/thumbs_001.jpg");
    // One sheet is 8 tiles of 160 by 90, so 1280 by 720.
    EXPECT_EQ(sheet["streams"][0]["width"], 1280);
    EXPECT_EQ(sheet["streams"][0]["height"], 720);

    // Complete: one "done" and nothing rewritten.
    auto before = fs::last_write_time(folder + "/track_0.ogg");
    auto again = std::make_shared<RecordingHandle>();
    ASSERT_TRUE(process("c0ffee", 2, again));
    EXPECT_EQ(steps(*again), std::vector<std::string>{"done:-1"});
    // An unchanged write time shows the audio was not encoded again.
    EXPECT_EQ(fs::last_write_time(folder + "/track_0.ogg"), before);

    // Only track 1's peaks missing.
    fs::remove(folder + "/track_1.peaks");
    auto peaks_only = std::make_shared<RecordingHandle>();
    ASSERT_TRUE(process("c0ffee", 2, peaks_only));
    EXPECT_EQ(steps(*peaks_only), (std::vector<std::string>{"peaks:1", "done:-1"}));
    // Only two events, because the peaks stage sends just its final progress, followed by done.
    EXPECT_EQ(peaks_only->events().size(), 2u);
}

TEST_F(Pipeline, NoTracksEmptyOggKeptAndTooManyTracks) {
    auto none = std::make_shared<RecordingHandle>();
    ASSERT_TRUE(process("none", 0, none));
    EXPECT_EQ(steps(*none), (std::vector<std::string>{"thumbnails:-1", "done:-1"}));
    // With no tracks, no track file is made.
    EXPECT_FALSE(fs::exists(cache + "/none/track_0.ogg"));

    fs::create_directories(cache + "/many");
    // An empty track_0.ogg counts as present and is kept. The clip has only two audio tracks, so
    // asking for three fails at track 2.
    write_file(cache + "/many/track_0.ogg", "");
    auto many = std::make_shared<RecordingHandle>();
    auto answer = process("many", 3, many);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("ffmpeg failed: ")) << answer.error();
    EXPECT_GT(answer.error().size(), 16u);
    // The failed audio run for track 2 sent no event, and nothing after it ran.
    EXPECT_EQ(steps(*many), (std::vector<std::string>{"peaks:0", "audio:1", "peaks:1"}));
    EXPECT_EQ(fs::file_size(cache + "/many/track_0.ogg"), 0u);
    EXPECT_TRUE(fs::exists(cache + "/many/track_1.peaks"));
    EXPECT_FALSE(fs::exists(cache + "/many/track_2.ogg"));
    EXPECT_FALSE(fs::exists(cache + "/many/track_2.part.ogg"));
    // The pipeline stops at the first failure, so neither a partial track 2 nor the thumbnail
    // index exists.
    EXPECT_FALSE(fs::exists(cache + "/many/thumbs.json"));
}

TEST_F(Pipeline, RefusedClipIdsCreateNothing) {
    for (const char* id : {"..\\x", "a/b", "..", ".", "", "../x", "a b"}) {
        auto app = std::make_shared<RecordingHandle>();
        auto answer = process(id, 1, app);
        ASSERT_FALSE(answer) << id;
        EXPECT_TRUE(answer.error().starts_with("invalid clip id: ")) << answer.error();
        EXPECT_TRUE(app->events().empty());
    }
    // A refused id stops the run before even the cache folder is created.
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(Pipeline, FolderThatCannotBeMade) {
    write_file(work / "file", "");
    auto answer = process("x", 1, std::make_shared<RecordingHandle>(), work / "file");
    ASSERT_FALSE(answer);
    // cacheDir is a plain file, so creating the clip folder under it fails with the OS text.
    EXPECT_EQ(answer.error(), "Not a directory (os error 20)");
}

// ffmpeg stand-ins that fail one kind of run and hand every other to the
// real ffmpeg.
std::string failing(const std::string& when, const std::string& then) {
    // Matches the whole argument string against when. On a match it sets out to the last argument,
    // the output path, and runs then; any other run goes on to the real ffmpeg with the same
    // arguments.
    return "case \"$*\" in *" + when + "*) eval \"out=\\${$#}\"; " + then + ";; esac\nexec /usr/bin/ffmpeg \"$@\"\n";
}

TEST_F(Pipeline, OpusRunCutShortLeavesNothingPresent) {
    // The Opus run writes part of its output and then kills itself, so the pipeline has to clear
    // what it left.
    data.stand_in("ffmpeg", failing("libopus", "printf partial > \"$out\"; kill -9 $$"));
    auto app = std::make_shared<RecordingHandle>();
    auto answer = process("cut", 1, app);
    ASSERT_FALSE(answer);
    // Killed with nothing on stderr, the message ends right after its prefix.
    EXPECT_EQ(answer.error(), "ffmpeg failed: ");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(cache + "/cut")) left.push_back(e.path().filename().string());
    // Neither the part file nor a final track is left in the clip folder.
    EXPECT_TRUE(left.empty()) << left.front();

    fs::remove(data.managed + "/ffmpeg");
    ASSERT_TRUE(process("cut", 1, app));
    EXPECT_NEAR(std::stod(probe(cache + "/cut/track_0.ogg")["format"]["duration"].get<std::string>()), 5.0, 0.1);
}

TEST_F(Pipeline, FailedPeaksRunWritesNoPeaksFile) {
    // The peaks run prints 3200 zero bytes and then fails; those bytes must not become a peaks
    // file.
    data.stand_in("ffmpeg", failing("s16le", "head -c 3200 /dev/zero; echo 'decode error' >&2; exit 1"));
    auto app = std::make_shared<RecordingHandle>();
    auto answer = process("peaks", 1, app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "ffmpeg failed: decode error\n");
    EXPECT_TRUE(fs::exists(cache + "/peaks/track_0.ogg"));
    EXPECT_FALSE(fs::exists(cache + "/peaks/track_0.peaks"));
    // Peaks send only their final progress, so the failed peaks run leaves no peaks event.
    EXPECT_EQ(steps(*app), std::vector<std::string>{"audio:0"});

    fs::remove(data.managed + "/ffmpeg");
    auto retry = std::make_shared<RecordingHandle>();
    ASSERT_TRUE(process("peaks", 1, retry));
    EXPECT_EQ(steps(*retry), (std::vector<std::string>{"peaks:0", "thumbnails:-1", "done:-1"}));
    // Mono 16-bit audio at 4000 Hz for 5 s is 40000 bytes, or 125 blocks of 320.
    EXPECT_EQ(fs::file_size(cache + "/peaks/track_0.peaks"), 250u);  // 5 s: 125 pairs
}

TEST_F(Pipeline, FailedSheetRunLeavesSheetsButNoIndex) {
    // Plants a one-byte sheet and then fails the sheet run; the index is written only after a
    // successful sheet run.
    data.stand_in("ffmpeg", failing("tile=8x8", "printf x > \"$(dirname \"$out\")/thumbs_001.jpg\"; echo bad >&2; exit 1"));
    auto answer = process("sheets", 0, std::make_shared<RecordingHandle>());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "ffmpeg failed: bad\n");
    EXPECT_TRUE(fs::exists(cache + "/sheets/thumbs_001.jpg"));
    EXPECT_FALSE(fs::exists(cache + "/sheets/thumbs.json"));

    fs::remove(data.managed + "/ffmpeg");
    auto retry = std::make_shared<RecordingHandle>();
    ASSERT_TRUE(process("sheets", 0, retry));
    EXPECT_EQ(steps(*retry), (std::vector<std::string>{"thumbnails:-1", "done:-1"}));
    // The retry writes a real sheet over the planted byte.
    EXPECT_GT(fs::file_size(cache + "/sheets/thumbs_001.jpg"), 1u);
}

TEST_F(Pipeline, SameClipTwiceAtOnceMakesEachFileOnce) {
    // A slow start makes the two pipelines overlap.
    const std::string runs = work / "runs.log";
    // Each ffmpeg run appends a line to the log and waits 0.3 s before running for real.
    data.stand_in("ffmpeg", "echo run >> '" + runs + "'\nsleep 0.3\nexec /usr/bin/ffmpeg \"$@\"\n");
    auto app = std::make_shared<RecordingHandle>();
    // Two spellings of one cache folder.
    auto first = std::async(std::launch::async, [&] { return process("twice", 1, app); });
    // A trailing slash names the same folder another way, yet the log shows three runs in all, not
    // six.
    auto second = std::async(std::launch::async, [&] { return process("twice", 1, app, cache + "/"); });
    auto a = first.get(), b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    // One audio, one peaks and one sheet run in all; both answer after "done".
    EXPECT_EQ(read_file(runs), "run\nrun\nrun\n");
    int done = 0;
    for (const auto& [name, p] : app->events()) done += p["stage"] == "done";
    // Each of the two calls sends its own done event.
    EXPECT_EQ(done, 2);
}

TEST_F(Pipeline, SheetsOfALongerClip) {
    // 130 s at one thumbnail every 2 s: 65 thumbnails on two sheets.
    const std::string longer = work / "longer.mkv";
    // Two frames a second for 130 s, with no audio.
    make_media({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=2:d=130", "-c:v", "libx264", "-preset", "ultrafast", longer});
    auto app = std::make_shared<RecordingHandle>();
    auto answer = call("process_clip", {{"cacheDir", cache}, {"path", longer}, {"clipId", "long"},
                                        {"duration", 130.0}, {"audioTrackCount", 0u}}, app);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read_file(cache + "/long/thumbs.json"),
              R"({"interval":2.0,"cols":8,"rows":8,"tile_w":160,"tile_h":90,"count":65,"sheets":2})");
    EXPECT_TRUE(fs::exists(cache + "/long/thumbs_001.jpg"));
    EXPECT_TRUE(fs::exists(cache + "/long/thumbs_002.jpg"));
    EXPECT_FALSE(fs::exists(cache + "/long/thumbs_003.jpg"));
}

TEST_F(Pipeline, ThroughTheToolWithDoneBeforeTheAnswer) {
    InvokeBed bed;
    auto out = bed.invoke("process_clip", {{"cacheDir", bed.dir / "cache"},
                                           {"path", clip_},
                                           {"clipId", "tool"},
                                           {"duration", 5.0},
                                           {"audioTrackCount", 1}});
    ASSERT_GE(out.lines.size(), 2u);
    // The done event is written before the answer line, so it is the second-to-last line.
    EXPECT_EQ(to_compact_json(out.lines[out.lines.size() - 2]),
              R"({"event":"pipeline_progress","payload":{"clip_id":"tool","stage":"done","track":-1,"progress":1.0}})");
    EXPECT_EQ(to_compact_json(out.lines.back()), R"({"ok":true,"value":null})");
}

}  // namespace
