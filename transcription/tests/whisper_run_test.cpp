/*
 * Unit tests for the pieces of a whisper-cli run and what follows it: reading progress from
 * stderr, splitting stderr into lines, wording failures and building the argument list. Output
 * flows through parse_json, build_lines, clamp_ends and segments_to_json to become cleaned
 * segments. finish_transcription takes a clip folder after a clean exit, reads the whisper output
 * and drops lines over silence in the WAV. It then writes the transcript, deletes the WAV and
 * output, and announces progress 1.0. load_transcript reads a saved transcript back.
 */
#include "transcription/whisper_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "tests/support.h"
#include "transcription/transcribe.h"

using namespace nabrisk;
using namespace nabrisk::transcription;
namespace fs = std::filesystem;

namespace {

// The marker is "progress =" with a space before the equals sign, and blanks after it are
// optional. The number is divided by 100 without clamping, so 250% gives 2.5 and -5% gives -0.05,
// and 1e2 reads as 100. A missing number or a second marker gives no value.
TEST(Progress, Lines) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"run: progress =  42%", 0.42},
        {"whisper_print_progress_callback: progress =   7%", 0.07},
        {"progress = 42 %%", 0.42},
        {"progress = 250%", 2.5},
        {"progress = 964%", 9.64},
        {"progress =-5%", -0.05},
        {"progress = 1e2%", 1.0},
        {"progress = abc", std::nullopt},
        {"progress = 5% progress = 6%", std::nullopt},
        {"progress = ", std::nullopt},
        {"progress=42%", std::nullopt},
        {"no progress here", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        auto got = parse_progress(line);
        ASSERT_EQ(got.has_value(), expected.has_value()) << line;
        if (expected) {
            EXPECT_DOUBLE_EQ(*got, *expected) << line;
        }
    }
}

// Feeds chunks as a pipe might deliver them, then finish flushes a last unterminated line; stopped
// tells whether reading gave up.
std::vector<std::string> split(std::initializer_list<std::string_view> chunks, bool* stopped = nullptr) {
    std::vector<std::string> lines;
    StderrLines reader([&](std::string_view l) { lines.emplace_back(l); });
    for (auto c : chunks) reader.feed(c);
    reader.finish();
    if (stopped) *stopped = reader.stopped();
    return lines;
}

TEST(StderrLines, SplitsAcrossChunks) {
    // Lines are joined across chunk borders: b and c make bc, and d, CR then LF in the next chunk
    // make d. Empty lines are kept, and a final newline adds no empty line. Only one CR before LF
    // is stripped.
    EXPECT_EQ(split({"a\r\nb", "c\n\nd\r", "\ne"}), (std::vector<std::string>{"a", "bc", "", "d", "e"}));
    EXPECT_EQ(split({"x\n"}), (std::vector<std::string>{"x"}));
    EXPECT_EQ(split({"x\r\r\n"}), (std::vector<std::string>{"x\r"}));
    bool stopped = false;
    // A line that is not UTF-8 stops the reader: neither it nor any later line is delivered, and
    // stopped reports true.
    EXPECT_EQ(split({"ok\nbad \xff line\nlater\n"}, &stopped), (std::vector<std::string>{"ok"}));
    EXPECT_TRUE(stopped);
}

TEST(FailureText, Table) {
    Tail twenty;
    for (int i = 1; i <= 20; ++i) twenty.push("line " + std::to_string(i));
    Tail ab;
    ab.push("a");
    ab.push("b");
    Tail none;
    const std::string url = "https://example.invalid/vc_redist.x64.exe";
    const std::string runtime =
        "whisper-cli couldn't start: the Microsoft Visual C++ runtime is missing. Open Setup and click "
        "'Install VC++ Runtime', then retry. (Manual link: https://example.invalid/vc_redist.x64.exe)";
    std::string six_to_twenty;
    for (int i = 6; i <= 20; ++i) six_to_twenty += (i > 6 ? " | line " : "line ") + std::to_string(i);

    struct Case {
        std::optional<std::int32_t> code;
        const Tail* tail;
        bool vc_runtime;
        std::string expected;
    };
    // The runtime-missing message appears for kDllNotFound even with the flag set, and for an
    // empty tail when the flag is clear. Otherwise the code prints as Some(n) in signed 32 bits,
    // so 0xC0000005 shows as -1073741819. No code prints as None, and the joined tail follows.
    const Case cases[] = {
        {3, &twenty, true, "whisper-cli failed (exit Some(3)): " + six_to_twenty},
        {1, &ab, true, "whisper-cli failed (exit Some(1)): a | b"},
        {kDllNotFound, &ab, true, runtime},
        {1, &none, false, runtime},
        {1, &none, true, "whisper-cli failed (exit Some(1)): "},
        {1, &ab, false, "whisper-cli failed (exit Some(1)): a | b"},
        {static_cast<std::int32_t>(0xC0000005u), &ab, true, "whisper-cli failed (exit Some(-1073741819)): a | b"},
        {std::nullopt, &ab, true, "whisper-cli failed (exit None): a | b"},
    };
    for (const auto& c : cases) EXPECT_EQ(whisper_failure_text(c.code, *c.tail, c.vc_runtime, url), c.expected);
}

// A missing language becomes "auto" at index 8, and the VAD model path is always last.
TEST(Arguments, FourteenInOrder) {
    EXPECT_EQ(whisper_arguments("/m/ggml-tiny.bin", "/c/track_2.wav", "/c/whisper_2", std::nullopt, "/m/vad.bin"),
              (std::vector<std::string>{"-m", "/m/ggml-tiny.bin", "-f", "/c/track_2.wav", "-oj", "-of", "/c/whisper_2",
                                        "-l", "auto", "-pp", "--suppress-nst", "--vad", "-vm", "/m/vad.bin"}));
    EXPECT_EQ(whisper_arguments("m", "w", "o", std::string("de"), "v")[8], "de");
}

// Applies the same parse, build and clamp steps to whisper JSON and serializes the segments for
// comparison.
std::string lines_json(const char* output) {
    auto parsed = parse_json(output);
    EXPECT_TRUE(parsed.ok()) << output;
    auto lines = build_lines(*parsed);
    clamp_ends(lines);
    return to_compact_json(segments_to_json(lines));
}

TEST(BuildLines, Table) {
    // Only a transcription array yields lines. Offsets are milliseconds turned into seconds, and
    // any non-number, including an array in place of the offsets object, reads as 0. Non-object
    // items are skipped and text is trimmed. Bracketed or parenthesized tags, asterisks, blank
    // text, and missing or non-string text are dropped.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"transcription":[]})", "[]"},
        {R"({"result":{"language":"en"}})", "[]"},
        {R"({"transcription":{"text":"hi"}})", "[]"},
        {R"([{"text":"hi"}])", "[]"},
        {R"({"transcription":[{"offsets":{"from":1500,"to":2750},"text":" Hello "}]})",
         R"([{"start":1.5,"end":2.75,"text":"Hello"}])"},
        {R"({"transcription":[{"offsets":{"from":1500.0,"to":2750},"text":"a"}]})",
         R"([{"start":1.5,"end":2.75,"text":"a"}])"},
        {R"({"transcription":[{"offsets":{"from":"1500","to":null},"text":"a"}]})",
         R"([{"start":0.0,"end":0.0,"text":"a"}])"},
        {R"({"transcription":[{"offsets":[1,2],"text":"a"},"junk",{"text":"b"}]})",
         R"([{"start":0.0,"end":0.0,"text":"a"},{"start":0.0,"end":0.0,"text":"b"}])"},
        // Dropped items never shorten the line before them.
        {R"j({"transcription":[{"offsets":{"from":0,"to":20000},"text":"Hi"},
            {"offsets":{"from":5000,"to":6000},"text":"[applause]"},
            {"offsets":{"from":6000,"to":7000},"text":"(music)"},
            {"offsets":{"from":7000,"to":8000},"text":"* *"},
            {"offsets":{"from":8000,"to":9000},"text":"  "},
            {"offsets":{"from":9000,"to":9500}},
            {"offsets":{"from":9500,"to":9600},"text":5},
            {"offsets":{"from":21000,"to":22000},"text":"there"}]})j",
         R"([{"start":0.0,"end":20.0,"text":"Hi"},{"start":21.0,"end":22.0,"text":"there"}])"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lines_json(in), out) << in;
}

// Each end is capped at the next line's start and at its own start plus 30 s, but never below its
// own start. So 45 becomes 30, 20 before a start of 15 becomes 15, and 20 before a start of 8
// becomes 10. A NaN end becomes start plus 30 (5 gives 35), and a NaN next start pulls the end
// back to the line's start (6 becomes 5).
TEST(ClampEnds, Table) {
    const double nan = std::nan("");
    struct Case {
        std::vector<Segment> in;
        std::vector<double> ends;
    };
    const Case cases[] = {
        {{{0, 45, "a"}, {50, 52, "b"}}, {30, 52}},
        {{{10, 20, "a"}, {15, 18, "b"}}, {15, 18}},
        {{{10, 20, "a"}, {8, 9, "b"}}, {10, 9}},
        {{{0, 100, "last"}}, {30}},
        {{{5, nan, "a"}}, {35}},
        {{{5, 6, "a"}, {nan, 9, "b"}}, {5, 9}},
    };
    for (const auto& c : cases) {
        auto lines = c.in;
        clamp_ends(lines);
        ASSERT_EQ(lines.size(), c.ends.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            if (std::isnan(c.ends[i])) EXPECT_TRUE(std::isnan(lines[i].end));
            else EXPECT_EQ(lines[i].end, c.ends[i]) << i;
            EXPECT_TRUE(lines[i].start == c.in[i].start || std::isnan(c.in[i].start)) << "starts never change";
        }
    }
}

// Fields come out as clip_id, track, progress. The track keeps only its low 32 bits as a signed
// value, so 2^32+5 gives 5 and 2^31 gives -2147483648. A NaN progress is written as null.
TEST(ProgressPayload, FieldOrderAndLow32Bits) {
    EXPECT_EQ(to_compact_json(transcribe_progress("abc", 3, 0.42)), R"({"clip_id":"abc","track":3,"progress":0.42})");
    EXPECT_EQ(to_compact_json(transcribe_progress("a", (1ull << 32) + 5, 1.0)), R"({"clip_id":"a","track":5,"progress":1.0})");
    EXPECT_EQ(transcribe_progress("a", 1ull << 31, 0)["track"], -2147483648ll);
    EXPECT_EQ(to_compact_json(transcribe_progress("a", 0, std::nan(""))), R"({"clip_id":"a","track":0,"progress":null})");
}

// A clip folder after whisper-cli exited with code 0.
class Finish : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string clip = dir / "clip1";
    std::string wav = clip + "/track_0.wav";
    std::string output = clip + "/whisper_0.json";
    std::string transcript = clip + "/transcript_0.json";
    test::RecordingHandle app;

    void SetUp() override { fs::create_directories(clip); }

    // Tone from 1 s to 3 s and from 5 s to 6 s, silence elsewhere, 8 s long.
    void make_wav() {
        // Mono 16 kHz PCM like an extracted track, silent from 0 to 1 s, 3 to 5 s and 6 to 8 s.
        std::string cmd =
            "ffmpeg -nostdin -loglevel error -f lavfi -i "
            "\"sine=frequency=440:duration=8,volume='between(t,1,3)+between(t,5,6)':eval=frame\" "
            "-ac 1 -ar 16000 -c:a pcm_s16le -y " +
            wav + " 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
};

// The tag, the line over silence at 3.5 s and the 5 s line repeating the first two lines' words
// are dropped; the 5 s line lies over tone. The WAV and output are deleted, and exactly one
// progress event of 1.0 is sent.
TEST_F(Finish, CleansWritesAndRemovesTemporaryFiles) {
    make_wav();
    test::write_file(output, R"({"systeminfo":"x","transcription":[
        {"timestamps":{"from":"00:00:01,000","to":"00:00:02,000"},"offsets":{"from":1000,"to":2000},"text":" Hello there"},
        {"offsets":{"from":2000,"to":2900},"text":" hello, there!"},
        {"offsets":{"from":3500,"to":4500},"text":" in the silence"},
        {"offsets":{"from":5000,"to":5800},"text":" Hello there."},
        {"offsets":{"from":5800,"to":7000},"text":" [Music]"}]})");
    auto r = finish_transcription(app, "clip1", 0, clip, wav);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string expected =
        R"([{"start":1.0,"end":2.0,"text":"Hello there"},{"start":2.0,"end":2.9,"text":"hello, there!"}])";
    EXPECT_EQ(to_compact_json(segments_to_json(*r)), expected);
    EXPECT_EQ(test::read_file(transcript), expected);
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_FALSE(fs::exists(output));
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "transcribe_progress");
    EXPECT_EQ(to_compact_json(events[0].second), R"({"clip_id":"clip1","track":0,"progress":1.0})");
    EXPECT_EQ(std::distance(fs::directory_iterator(clip), fs::directory_iterator()), 1);
}

// A WAV that is not audio does not fail the run, and the third "a" is still dropped. The shorter
// transcript fully replaces the longer old one, leaving nothing of it behind.
TEST_F(Finish, WavThatIsNotWaveStillSucceeds) {
    test::write_file(wav, "not audio at all");
    test::write_file(output, R"({"transcription":[{"offsets":{"from":0,"to":1000},"text":"a"},
        {"offsets":{"from":1000,"to":2000},"text":"a"},{"offsets":{"from":2000,"to":3000},"text":"A."}]})");
    test::write_file(transcript, "[old transcript that is much longer than the new one..........]");
    auto r = finish_transcription(app, "clip1", 0, clip, wav);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(test::read_file(transcript),
              R"([{"start":0.0,"end":1.0,"text":"a"},{"start":1.0,"end":2.0,"text":"a"}])");
    EXPECT_FALSE(fs::exists(wav));
}

// Any output without a transcription array, even a bare number, gives an empty transcript written
// as [], and the WAV need not exist. Each call sends one event, five in all.
TEST_F(Finish, EmptyOutputsGiveAnEmptyTranscript) {
    for (const char* out : {R"({"transcription":[]})", R"({"params":{}})", R"({"transcription":{}})", "[]", "3"}) {
        test::write_file(output, out);
        auto r = finish_transcription(app, "clip1", 0, clip, wav);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(test::read_file(transcript), "[]");
    }
    EXPECT_EQ(app.events().size(), 5u);
}

// A missing or non-UTF-8 output fails before anything is deleted, and a parse error keeps both the
// WAV and the output.
TEST_F(Finish, Failures) {
    make_wav();
    auto missing = finish_transcription(app, "clip1", 0, clip, wav);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "no whisper output: No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(wav));

    test::write_file(output, "\xff\xfe");
    auto not_utf8 = finish_transcription(app, "clip1", 0, clip, wav);
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error(), "no whisper output: stream did not contain valid UTF-8");

    test::write_file(output, "{\"transcription\": [\n  {\"text\": \"a\nb\"}]}");
    auto broken = finish_transcription(app, "clip1", 0, clip, wav);
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().find(" at line "), std::string::npos) << broken.error();
    EXPECT_TRUE(fs::exists(wav));
    EXPECT_TRUE(fs::exists(output));

    // The transcript cannot be written: the output stays, nothing is announced.
    test::write_file(output, R"({"transcription":[{"offsets":{"from":1000,"to":2000},"text":"hi"}]})");
    // A directory at the transcript path makes the write fail.
    fs::create_directories(transcript);
    auto unwritable = finish_transcription(app, "clip1", 0, clip, wav);
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists(output));
    EXPECT_TRUE(app.events().empty());
    // No temporary file is left beside it.
    for (const auto& e : fs::directory_iterator(clip))
        EXPECT_TRUE(e.path().filename() == "transcript_0.json" || e.path().filename() == "whisper_0.json")
            << e.path();
}

TEST(LoadTranscript, Table) {
    test::TempDir cache;
    fs::create_directories(cache / "c1");
    test::write_file(cache / "c1/transcript_0.json", R"([{"start":1,"end":2.50,"text":"x"}])");
    test::write_file(cache / "c1/transcript_1.json", "{}");
    test::write_file(cache / "c1/transcript_2.json", "[{\"start\":1,\n\"end\":]");
    test::write_file(cache / "c1/transcript_3.json", "[\"\xff\"]");
    fs::create_directories(cache / "c1/transcript_4.json");

    struct Case {
        std::string clip_id;
        std::uint64_t track;
        std::optional<std::string> value;  // compact JSON, or none for an error
        std::string error;
    };
    const Case cases[] = {
        {"c1", 0, R"([{"start":1,"end":2.5,"text":"x"}])", ""},
        {"c1", 1, "{}", ""},
        {"c1", 9, "null", ""},
        {"nothing-here", 0, "null", ""},
        {"c1", 2, std::nullopt, "expected value at line 2 column 7"},
        {"c1", 3, std::nullopt, "stream did not contain valid UTF-8"},
        {"c1", 4, std::nullopt, "Is a directory (os error 21)"},
        {"..", 0, std::nullopt, "invalid clip id: \"..\""},
        {"a/b", 0, std::nullopt, "invalid clip id: \"a/b\""},
        {"", 0, std::nullopt, "invalid clip id: \"\""},
    };
    for (const auto& c : cases) {
        auto r = test::call("load_transcript", Json{{"cacheDir", cache.path()}, {"clipId", c.clip_id}, {"track", c.track}});
        if (c.value) {
            ASSERT_TRUE(r.ok()) << c.clip_id << c.track << r.error();
            EXPECT_EQ(to_compact_json(*r), *c.value);
        } else {
            ASSERT_FALSE(r.ok()) << c.clip_id << c.track;
            // Parse errors are matched only by their line and column text.
            if (c.error.find("expected value") == 0) EXPECT_NE(r.error().find("at line 2 column"), std::string::npos) << r.error();
            else EXPECT_EQ(r.error(), c.error);
        }
    }
    EXPECT_FALSE(fs::exists(cache / "nothing-here"));
}

}  // namespace
