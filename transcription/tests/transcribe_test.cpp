/*
 * Runs the transcribe_track and load_transcript commands against a shell-script whisper-cli placed
 * where the tool looks for the binary, using real clips made by ffmpeg. The fixture builds a data
 * home, a cache folder and a clip path. install_standin, add_model and script must run before a
 * call: they set up the binary, the model files, and the script's stderr, output and exit code.
 * Tests call in process through test::call, or in a separate process through run_invoke, whose
 * printed lines end with the result. The script records its arguments and its input WAV, and the
 * tests read these back.
 */
#include "transcription/transcribe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support.h"
#include "transcription/tests/data_home.h"
#include "tests/local_http_server.h"

using namespace nabrisk;
namespace fs = std::filesystem;

namespace {

// Reads a file into lines without their newlines; a missing file gives an empty vector because the
// stream simply fails to read.
std::vector<std::string> file_lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A port on 127.0.0.1 with nothing listening.
int closed_port() {
    // Binding to the zeroed port lets the system pick a free one, and getsockname reads which.
    // Closing the socket then leaves that port with no listener, so a connection to it is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class Transcribe : public ::testing::Test {
protected:
    test::DataHome dh;
    const test::TempDir& home = dh.home;
    const std::string& app = dh.app;
    // The folder under the app data where the tool looks for whisper-cli; the script and its
    // control and record files all live here.
    std::string standin_dir = app + "/whisper/whisper-bin-x64/Release";
    std::string cache = home / "cache";
    std::string clip = home / "clip.mkv";

    void SetUp() override { fs::create_directories(cache); }
    std::vector<std::string> invoke_env() const { return dh.env(); }

    // Copies the script in as whisper-cli and makes it executable for the owner; without it the
    // tool reports the binary as not installed.
    void install_standin() {
        fs::create_directories(standin_dir);
        fs::copy_file(std::string(NABRISK_SOURCE_DIR) + "/transcription/tests/whisper_cli_standin.sh",
                      standin_dir + "/whisper-cli");
        fs::permissions(standin_dir + "/whisper-cli", fs::perms::owner_all);
    }
    // A few bytes under the ggml-<id>.bin name are enough for the tool to count the model as
    // downloaded.
    void add_model(const std::string& id) {
        fs::create_directories(app + "/models");
        test::write_file(app + "/models/ggml-" + id + ".bin", "model");
    }
    void add_vad_model() { add_model("silero-v5.1.2"); }
    // Sets what the script prints to stderr, the JSON it writes as output and its exit code. An
    // empty output removes the old output file, and the code "kill" ends the script by a signal,
    // as the run-failure cases show.
    void script(const std::string& stderr_text, const std::optional<std::string>& output, const std::string& code) {
        test::write_file(standin_dir + "/stderr.txt", stderr_text);
        if (output) test::write_file(standin_dir + "/output.json", *output);
        else fs::remove(standin_dir + "/output.json");
        test::write_file(standin_dir + "/exit_code", code);
    }
    // The script writes args.txt when it runs, so its absence shows whisper-cli was never started.
    bool whisper_started() const { return fs::exists(standin_dir + "/args.txt"); }

    // Six seconds; audio track 0 sounds from 1 s to 3 s, track 1 from 4 s to 5 s.
    void make_clip() {
        // The volume expressions silence each tone outside its window, which gives every track
        // known sounding stretches for the silence filter; the clip holds video plus two PCM audio
        // tracks.
        std::string cmd =
            "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=160x90:rate=10:duration=6 "
            "-f lavfi -i \"sine=frequency=440:duration=6,volume='between(t,1,3)':eval=frame\" "
            "-f lavfi -i \"sine=frequency=660:duration=6,volume='between(t,4,5)':eval=frame\" "
            "-map 0:v -map 1:a -map 2:a -c:v mpeg4 -c:a pcm_s16le -y " +
            clip + " 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // A null language makes the tool pass "-l auto"; the duration matches the six-second clip.
    Json args(const std::string& clip_id = "clip1", std::uint64_t track = 0, const std::string& model = "tiny") const {
        return Json{{"cacheDir", cache}, {"path", clip},   {"clipId", clip_id}, {"track", track},
                    {"duration", 6.0},   {"model", model}, {"language", nullptr}};
    }
};

// Checks run in a fixed order: the binary, the model id, the clip id, then whether the model file
// exists. A rejected call creates nothing in the cache and never starts whisper-cli.
TEST_F(Transcribe, ChecksBeforeAnythingRuns) {
    auto none = test::call("transcribe_track", args());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "whisper binary not installed");

    install_standin();
    struct Case {
        std::string clip_id, model, error;
    };
    // Ids with a slash, a backslash or a dot-dot are refused. The error quotes the id with
    // escapes, so one backslash prints as two. An id with a dot and a dash is valid and only fails
    // as not downloaded.
    const Case cases[] = {
        {"clip1", "../x", "invalid model id: \"../x\""},
        {"clip1", "a/b", "invalid model id: \"a/b\""},
        {"../x", "tiny", "invalid clip id: \"../x\""},
        {"..", "tiny", "invalid clip id: \"..\""},
        {"a\\b", "tiny", "invalid clip id: \"a\\\\b\""},
        {"clip1", "tiny", "model 'tiny' not downloaded"},
        {"clip1", "my-own.model", "model 'my-own.model' not downloaded"},
    };
    for (const auto& c : cases) {
        auto r = test::call("transcribe_track", args(c.clip_id, 0, c.model));
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_FALSE(whisper_started());
}

// The VAD model is absent, so the tool fetches it from the overriding repository URL; pointing
// that at a port with no listener makes the fetch fail.
TEST_F(Transcribe, VoiceActivityDownloadFailingLeavesWhisperUnstarted) {
    install_standin();
    add_model("tiny");
    make_clip();
    auto env = invoke_env();
    std::string base = "http://127.0.0.1:" + std::to_string(closed_port()) + "/ggml-org/whisper-vad";
    env.push_back("NABRISK_TEST_VAD_REPOSITORY_URL=" + base);
    auto out = test::run_invoke("transcribe_track", to_compact_json(args()), env);
    ASSERT_FALSE(out.lines.empty()) << out.stderr_text;
    EXPECT_EQ(out.lines.back()["ok"], false);
    EXPECT_FALSE(out.lines.back()["error"].get<std::string>().empty());
    EXPECT_FALSE(whisper_started());
    // No partial model file is kept after the failed download.
    EXPECT_FALSE(fs::exists(app + "/models/ggml-silero-v5.1.2.bin"));
    EXPECT_TRUE(fs::is_empty(cache));
}

// Scripted whisper JSON shaped like real output. The first line overlaps the next, and [Music] is
// a non-speech tag. The fourth line repeats the words of the two before it, the fifth lies in
// track 0's silence after 3 s, and the last runs far past the clip.
const char* kScriptedOutput = R"({"systeminfo":"AVX = 1","model":{"type":"tiny"},"params":{"language":"auto"},
 "result":{"language":"en"},"transcription":[
 {"timestamps":{"from":"00:00:01,000","to":"00:00:02,500"},"offsets":{"from":1000,"to":2500},"text":" Hello there"},
 {"offsets":{"from":1800,"to":1900},"text":" [Music]"},
 {"offsets":{"from":2000,"to":2900},"text":" hello there!"},
 {"offsets":{"from":2900,"to":2950},"text":" Hello, there."},
 {"offsets":{"from":3500,"to":4500},"text":" in the silence"},
 {"offsets":{"from":2950,"to":20000},"text":" the end "}]})";

// The first line's 2.5 end becomes 2.0 because the next kept line starts at 2.0. The tag, the
// repeat and the silent line are gone, and text is trimmed. The last line keeps its 20 s end,
// which is within 30 s of its 2.95 start.
const char* kExpectedSegments =
    R"([{"start":1.0,"end":2.0,"text":"Hello there"},{"start":2.0,"end":2.9,"text":"hello there!"},)"
    R"({"start":2.95,"end":20.0,"text":"the end"}])";

// Runs the full command in its own process: ffmpeg extraction, whisper-cli with scripted progress
// lines, then cleaning, saving and loading the transcript.
TEST_F(Transcribe, EndToEndThroughTheTool) {
    install_standin();
    add_model("tiny");
    add_vad_model();
    make_clip();
    script("whisper_init_from_file_with_params_no_state: loading model\n"
           "whisper_print_progress_callback: progress =  42%\n"
           "whisper_print_progress_callback: progress = 100%\n",
           kScriptedOutput, "0");
    auto out = test::run_invoke("transcribe_track", to_compact_json(args()), invoke_env());
    ASSERT_FALSE(out.lines.empty()) << out.stderr_text;
    EXPECT_EQ(to_compact_json(out.lines.back()), std::string(R"({"ok":true,"value":)") + kExpectedSegments + "}");

    std::vector<std::string> transcribe_events;
    int wav_events = 0;
    // Every line but the last is an event, and all extraction progress events must come before any
    // transcribe event.
    for (size_t i = 0; i + 1 < out.lines.size(); ++i) {
        const Json& l = out.lines[i];
        if (l["event"] == "pipeline_progress") {
            EXPECT_EQ(l["payload"]["stage"], "wav");
            EXPECT_EQ(l["payload"]["track"], 0);
            EXPECT_TRUE(transcribe_events.empty()) << "extraction comes first";
            ++wav_events;
        } else {
            EXPECT_EQ(l["event"], "transcribe_progress");
            transcribe_events.push_back(to_compact_json(l["payload"]));
        }
    }
    EXPECT_GE(wav_events, 1);
    // 0.42 and the first 1.0 come from the two stderr progress lines; the last 1.0 is sent once
    // the transcript is saved.
    EXPECT_EQ(transcribe_events, (std::vector<std::string>{R"({"clip_id":"clip1","track":0,"progress":0.42})",
                                                           R"({"clip_id":"clip1","track":0,"progress":1.0})",
                                                           R"({"clip_id":"clip1","track":0,"progress":1.0})"}));

    std::string dir = cache + "/clip1";
    // The model, the extracted WAV, JSON output under whisper_0 in the clip folder, auto language
    // and the VAD model, in this fixed order.
    EXPECT_EQ(file_lines(standin_dir + "/args.txt"),
              (std::vector<std::string>{"-m", app + "/models/ggml-tiny.bin", "-f", dir + "/track_0.wav", "-oj", "-of",
                                        dir + "/whisper_0", "-l", "auto", "-pp", "--suppress-nst", "--vad", "-vm",
                                        app + "/models/ggml-silero-v5.1.2.bin"}));
    std::string wav = test::read_file(standin_dir + "/input.wav");
    // A WAV header is 44 bytes. Byte 22 holds the channel count, and bytes 24 and 25 hold the low
    // half of the little-endian sample rate, so 1 and 16000 confirm mono 16 kHz input.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(static_cast<unsigned char>(wav[22]), 1);                            // mono
    EXPECT_EQ(static_cast<unsigned char>(wav[24]) | (static_cast<unsigned char>(wav[25]) << 8), 16000);
    EXPECT_EQ(test::read_file(dir + "/transcript_0.json"), kExpectedSegments);
    std::vector<std::string> left;
    // After success only the transcript remains; the WAV and whisper_0.json are deleted.
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    EXPECT_EQ(left, (std::vector<std::string>{"transcript_0.json"}));

    // load_transcript gives back exactly the saved segments.
    auto loaded = test::run_invoke("load_transcript", to_compact_json(Json{{"cacheDir", cache}, {"clipId", "clip1"}, {"track", 0}}), invoke_env());
    ASSERT_EQ(loaded.lines.size(), 1u);
    EXPECT_EQ(to_compact_json(loaded.lines[0]["value"]), kExpectedSegments);
}

// Track 1 sounds from 4 s to 5 s, so a line at 4.1 to 4.9 survives the silence filter.
TEST_F(Transcribe, VoiceActivityModelFetchedOnFirstUse) {
    install_standin();
    add_model("base");
    make_clip();
    script("", R"({"transcription":[{"offsets":{"from":4100,"to":4900},"text":"second track"}]})", "0");
    test::LocalHttpServer server({{"/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin", std::string(5000, 'v')}});
    auto env = invoke_env();
    env.push_back("NABRISK_TEST_VAD_REPOSITORY_URL=" + server.url() + "/ggml-org/whisper-vad");
    auto out = test::run_invoke("transcribe_track", to_compact_json(args("clip1", 1, "base")), env);
    ASSERT_FALSE(out.lines.empty()) << out.stderr_text;
    EXPECT_EQ(to_compact_json(out.lines.back()),
              R"({"ok":true,"value":[{"start":4.1,"end":4.9,"text":"second track"}]})");
    ASSERT_GE(out.lines.size(), 2u);
    // The download reports progress before anything else, tagged vad-model, and the served 5000
    // bytes become the model file.
    EXPECT_EQ(out.lines[0]["event"], "download_progress");
    EXPECT_EQ(out.lines[0]["payload"]["kind"], "vad-model");
    EXPECT_EQ(test::read_file(app + "/models/ggml-silero-v5.1.2.bin"), std::string(5000, 'v'));
    // The second argument is the model path, so the base model is used.
    EXPECT_EQ(file_lines(standin_dir + "/args.txt")[1], app + "/models/ggml-base.bin");

    // Present now: the next run asks for nothing.
    auto again = test::run_invoke("transcribe_track", to_compact_json(args("clip1", 1, "base")), env);
    EXPECT_EQ(again.lines.back()["ok"], true);
    // The second run finds the VAD model on disk, so the server saw only the first request.
    EXPECT_EQ(server.requests().size(), 1u);
}

// Every failing run must keep the old transcript and never announce progress 1.0.
TEST_F(Transcribe, RunFailures) {
    install_standin();
    add_model("tiny");
    add_vad_model();
    make_clip();
    std::string dir = cache + "/clip1";
    fs::create_directories(dir);
    test::write_file(dir + "/transcript_0.json", "[\"old\"]");

    std::string twenty, six_to_twenty;
    for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + "\n";
    for (int i = 6; i <= 20; ++i) six_to_twenty += (i > 6 ? " | line " : "line ") + std::to_string(i);

    struct Case {
        std::string name, stderr_text;
        std::optional<std::string> output;
        std::string code, error;
        bool wav_left;
    };
    // A non-zero exit or a kill removes the extracted WAV, while exit 0 with missing or broken
    // output keeps it. The exit status prints as Some(n), or as None after a kill.
    const Case cases[] = {
        {"exit 3", twenty, std::nullopt, "3", "whisper-cli failed (exit Some(3)): " + six_to_twenty, false},
        {"killed", "a\nb\n", std::nullopt, "kill", "whisper-cli failed (exit None): a | b", false},
        {"nothing printed", "", std::nullopt, "1", "whisper-cli failed (exit Some(1)): ", false},
        {"exit 0 without output", "", std::nullopt, "0", "no whisper output: No such file or directory (os error 2)",
         true},
        {"output not JSON", "", std::string("{\"transcription\":[{\"text\":\"a\nb\"}]}"), "0", "", true},
    };
    for (const auto& c : cases) {
        // A stale output of an earlier run must not be taken for this run's.
        test::write_file(dir + "/whisper_0.json", R"({"transcription":[{"text":"stale"}]})");
        script(c.stderr_text, c.output, c.code);
        auto handle = std::make_shared<test::RecordingHandle>();
        auto r = test::call("transcribe_track", args(), handle);
        ASSERT_FALSE(r.ok()) << c.name;
        // An empty expected error marks a JSON parse error, matched only by its " at line "
        // position text.
        if (c.error.empty()) EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
        else EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(fs::exists(dir + "/track_0.wav"), c.wav_left) << c.name;
        EXPECT_EQ(test::read_file(dir + "/transcript_0.json"), "[\"old\"]") << c.name;
        for (const auto& [name, payload] : handle->events())
            EXPECT_NE(to_compact_json(payload), R"({"clip_id":"clip1","track":0,"progress":1.0})") << c.name;
    }

    // Cannot be started.
    fs::permissions(standin_dir + "/whisper-cli", fs::perms::owner_read | fs::perms::owner_write);
    // Without execute permission the start fails, and the WAV extracted first stays behind.
    auto r = test::call("transcribe_track", args());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "failed to run whisper: Permission denied (os error 13)");
    EXPECT_TRUE(fs::exists(dir + "/track_0.wav"));
}

// A stderr line that is not UTF-8 stops stderr reading. The 10% before it is reported and the 50%
// after it is not, yet the run succeeds and sends 1.0 on save.
TEST_F(Transcribe, ReadingStopsAtALineThatIsNotUtf8) {
    install_standin();
    add_model("tiny");
    add_vad_model();
    make_clip();
    script("progress = 10%\nname \xff\xfe\nprogress = 50%\n", R"({"transcription":[]})", "0");
    auto handle = std::make_shared<test::RecordingHandle>();
    auto with_language = args();
    with_language["language"] = "de";
    auto r = test::call("transcribe_track", with_language, handle);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(to_compact_json(*r), "[]");
    std::vector<double> progress;
    for (const auto& [name, payload] : handle->events())
        if (name == "transcribe_progress") progress.push_back(payload["progress"].get<double>());
    EXPECT_EQ(progress, (std::vector<double>{0.1, 1.0}));
    // Index 8 is the value after -l, so an explicit language replaces auto.
    EXPECT_EQ(file_lines(standin_dir + "/args.txt")[8], "de");
}

// With no clip file ffmpeg fails, the error starts with "ffmpeg failed: ", and whisper-cli never
// runs.
TEST_F(Transcribe, ExtractionFailureStopsTheRun) {
    install_standin();
    add_model("tiny");
    add_vad_model();
    auto r = test::call("transcribe_track", args());  // no video file
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("ffmpeg failed: ", 0), 0u) << r.error();
    EXPECT_FALSE(whisper_started());
}

}  // namespace
