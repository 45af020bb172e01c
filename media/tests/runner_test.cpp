/*
 * Tests run_ffmpeg_with_progress and its helpers. progress_of_line turns one ffmpeg progress line
 * into a fraction of the clip duration, serialize_pipeline_progress fixes the event's field order,
 * and a successful run emits a pipeline_progress event per usable line plus a final 1.0. The
 * Runner fixture gives each test a PrivateAppData, where data.stand_in installs a shell script
 * named ffmpeg, and a RecordingHandle that collects emitted events. The last test runs the real
 * ffmpeg through extract_wav_16k and reads the WAV header it writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "media/ffmpeg_runner.h"
#include "media/tests/media_support.h"

using namespace nabrisk;
using namespace nabrisk::test;

namespace {

TEST(ProgressLine, Fractions) {
    // Only lines that start exactly with out_time_us= count. The value may have blanks around it
    // or exponent form, and is divided by the duration in microseconds: 2500000 over 10 s gives
    // 0.25. Results are capped at 1.0 but not floored, so negative time gives -0.1. A zero,
    // negative or NaN duration gives nothing, as do N/A, empty and trailing junk, while nan gives
    // 1.0.
    struct Case {
        std::string line;
        double duration;
        std::optional<double> p;
    } cases[] = {
        {"out_time_us=2500000", 10, 0.25},
        {"out_time_us=15000000", 10, 1.0},
        {"out_time_us=10000000", 10, 1.0},
        {"out_time_us= \t2500000  ", 10, 0.25},
        {"out_time_us=-1000000", 10, -0.1},
        {"out_time_us=2.5e6", 10, 0.25},
        {"out_time_us=nan", 10, 1.0},
        {"out_time_us=N/A", 10, std::nullopt},
        {"out_time_us=", 10, std::nullopt},
        {"out_time_us=12abc", 10, std::nullopt},
        {"out_time_us=2500000", 0, std::nullopt},
        {"out_time_us=2500000", -3, std::nullopt},
        {"out_time_us=2500000", std::nan(""), std::nullopt},
        {"out_time_ms=2500000", 10, std::nullopt},
        {"out_time=00:00:02.500000", 10, std::nullopt},
        {"progress=continue", 10, std::nullopt},
        {" out_time_us=2500000", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = media::progress_of_line(c.line, c.duration);
        ASSERT_EQ(p.has_value(), c.p.has_value()) << c.line << " / " << c.duration;
        if (p) {
            EXPECT_DOUBLE_EQ(*p, *c.p) << c.line;
        }
    }
}

TEST(PipelineProgress, FieldOrder) {
    // Keys come out as clip_id, stage, track, progress; a done stage and track -1 pass through
    // unchanged.
    EXPECT_EQ(to_compact_json(media::serialize_pipeline_progress({"abc", "audio", 2, 0.5})),
              R"({"clip_id":"abc","stage":"audio","track":2,"progress":0.5})");
    EXPECT_EQ(to_compact_json(media::serialize_pipeline_progress({"abc", "done", -1, 1.0})),
              R"({"clip_id":"abc","stage":"done","track":-1,"progress":1.0})");
}

// Fails the test if any event has another name; a null progress becomes NaN so it still appears in
// the vector.
std::vector<double> progress_values(const RecordingHandle& app) {
    std::vector<double> out;
    for (const auto& [name, payload] : app.events()) {
        EXPECT_EQ(name, "pipeline_progress");
        out.push_back(payload["progress"].is_null() ? std::nan("") : payload["progress"].get<double>());
    }
    return out;
}

class Runner : public ::testing::Test {
protected:
    PrivateAppData data;
    RecordingHandle app;

    // Shared call with fixed arguments, clip id clip, stage audio and track 3.
    Status run(double duration = 10) {
        return media::run_ffmpeg_with_progress(app, {"-i", "in.mp4", "out.ogg"}, duration, "clip", "audio", 3);
    }
};

// A successful run always ends with one extra 1.0 event after the per-line ones, even with no
// usable line or a duration of 0. CRLF and a last line without a newline are parsed. A byte that
// is not valid UTF-8 ends the reading without failing the run. A megabyte of standard error on
// either side of the progress line does not hold it back.
TEST_F(Runner, StandInProgressStreams) {
    struct Case {
        const char* name;
        std::string script;
        double duration;
        std::vector<double> events;
    } cases[] = {
        {"LF", "printf 'out_time_us=2500000\\nprogress=continue\\nout_time_us=5000000\\n'\n", 10, {0.25, 0.5, 1}},
        {"CRLF", "printf 'out_time_us=2500000\\r\\nprogress=continue\\r\\nout_time_us=5000000\\r\\n'\n", 10, {0.25, 0.5, 1}},
        {"last line without LF", "printf 'out_time_us=3000000'\n", 10, {0.3, 1}},
        {"negative time", "echo out_time_us=-1000000\n", 10, {-0.1, 1}},
        {"N/A and other keys", "echo out_time_us=N/A; echo out_time_ms=5000000; echo out_time=00:00:05\n", 10, {1}},
        {"past the end", "echo out_time_us=15000000\n", 10, {1, 1}},
        {"duration 0", "echo out_time_us=2500000\n", 0, {1}},
        {"invalid UTF-8 ends the reading", "printf 'out_time_us=1000000\\n\\377\\nout_time_us=2000000\\n'\n", 10, {0.1, 1}},
        {"1 MB of standard error",
         "head -c 1000000 /dev/zero | tr '\\0' e >&2; echo out_time_us=5000000; head -c 1000000 /dev/zero | tr '\\0' e >&2\n",
         10, {0.5, 1}},
    };
    for (const auto& c : cases) {
        // A fresh handle per case keeps events from mixing between cases.
        RecordingHandle fresh;
        data.stand_in("ffmpeg", c.script);
        auto ran = media::run_ffmpeg_with_progress(fresh, {"x"}, c.duration, "clip", "audio", 3);
        ASSERT_TRUE(ran) << c.name << ": " << ran.error();
        EXPECT_EQ(progress_values(fresh), c.events) << c.name;
        for (const auto& [name, payload] : fresh.events())
            EXPECT_EQ(to_compact_json(payload).substr(0, 44), R"({"clip_id":"clip","stage":"audio","track":3,)")
                << c.name;
    }
}

TEST_F(Runner, FailureCarriesStandardErrorAndSendsNoFinalEvent) {
    // A non-zero exit gives the whole standard error with invalid bytes replaced by U+FFFD, and
    // keeps only the events sent before exit, with no closing 1.0.
    data.stand_in("ffmpeg", "echo out_time_us=2500000; printf 'first error\\n  second\\377 line\\n' >&2; exit 1\n");
    auto ran = run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "ffmpeg failed: first error\n  second\xEF\xBF\xBD line\n");
    EXPECT_EQ(progress_values(app), std::vector<double>{0.25});
}

TEST_F(Runner, KilledFfmpegIsAFailure) {
    // Death by signal counts as failure even with empty standard error, leaving just the prefix.
    data.stand_in("ffmpeg", "echo out_time_us=2500000; kill -9 $$\n");
    auto ran = run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "ffmpeg failed: ");
    EXPECT_EQ(progress_values(app), std::vector<double>{0.25});
}

TEST_F(Runner, HeadThenCallerArguments) {
    const std::string log = data.data / "args.txt";
    data.stand_in("ffmpeg", "for a; do printf '%s\\n' \"$a\"; done > '" + log + "'\n");
    ASSERT_TRUE(run());
    // The runner puts -y -v error -nostats -progress pipe:1 before the caller's arguments;
    // -progress pipe:1 sends the out_time_us lines to standard output.
    EXPECT_EQ(read_file(log), "-y\n-v\nerror\n-nostats\n-progress\npipe:1\n-i\nin.mp4\nout.ogg\n");
}

TEST_F(Runner, CannotStart) {
    // Executing a directory fails with EACCES, and no events are sent.
    std::filesystem::create_directories(data.managed + "/ffmpeg");  // a folder: found, but cannot run
    auto ran = run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "failed to run ffmpeg: Permission denied (os error 13)");
    EXPECT_TRUE(app.events().empty());
}

TEST(ExtractWav16k, RealFfmpeg) {
    PrivateAppData data;
    TempDir dir;
    const std::string clip = dir / "clip.mkv";
    make_media({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=3", "-f", "lavfi", "-i", "sine=f=300:d=3", "-f",
                "lavfi", "-i", "sine=f=600:d=3", "-map", "0", "-map", "1", "-map", "2", "-ac:a:1", "2", "-c:v",
                "libx264", "-preset", "ultrafast", "-c:a", "flac", clip});
    // The chosen track maps as 0:a:N and is converted to mono 16 kHz signed 16-bit PCM.
    EXPECT_EQ(media::wav_16k_args(clip, 1, "o.wav"),
              (std::vector<std::string>{"-i", clip, "-map", "0:a:1", "-vn", "-ac", "1", "-ar", "16000", "-c:a",
                                        "pcm_s16le", "o.wav"}));

    RecordingHandle app;
    const std::string folder = dir / "cache";
    std::filesystem::create_directories(folder);
    // A stale file at the target path is replaced, and the returned path is folder/track_N.wav.
    write_file(folder + "/track_1.wav", "old content");
    auto wav = media::extract_wav_16k(app, clip, 1, folder, 3.0, "c1");
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(*wav, folder + "/track_1.wav");
    // RIFF header: PCM, one channel, 16 kHz, 16 bits; 3 s of samples.
    std::string bytes = read_file(*wav);
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    // Little-endian readers for header fields at the offsets of a 44-byte WAV header.
    auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    EXPECT_EQ(u16(20), 1u);      // PCM
    EXPECT_EQ(u16(22), 1u);      // channels
    EXPECT_EQ(u32(24), 16000u);  // sample rate
    EXPECT_EQ(u16(34), 16u);     // bits per sample
    // 3 s at 16000 samples per second and 2 bytes per sample is 96000 bytes; the 2000-byte slack
    // covers the header and rounding.
    EXPECT_NEAR(static_cast<double>(bytes.size()), 3 * 16000 * 2, 2000);

    auto events = app.events();
    ASSERT_FALSE(events.empty());
    for (const auto& [name, payload] : events) {
        EXPECT_EQ(payload["stage"], "wav");
        EXPECT_EQ(payload["track"], 1);
    }
    // Every event has stage wav and the track number, and a successful extraction ends at 1.0.
    EXPECT_EQ(events.back().second["progress"], 1.0);

    // The clip has only two audio tracks, so track 5 makes ffmpeg fail, and its non-empty standard
    // error follows the prefix.
    auto missing = media::extract_wav_16k(app, clip, 5, folder, 3.0, "c1");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("ffmpeg failed: ")) << missing.error();
    EXPECT_GT(missing.error().size(), std::string("ffmpeg failed: ").size());
}

}  // namespace
