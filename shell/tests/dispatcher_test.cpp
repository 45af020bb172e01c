/*
 * Exercises the command dispatcher through test::call, command_handler and the invoke tool.
 * Unknown names are reported as not found. Arguments are read through Args with serde-style
 * messages, naming the first bad key in table order. Asynchronous commands are answered from a
 * task thread, while synchronous ones answer on the caller's thread before command_handler
 * returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "shell/args.h"
#include "shell/command_handler.h"
#include "tests/support.h"

using namespace nabrisk;
using nabrisk::test::call;

namespace {

bool is_argument_error(const Result<Json>& r) {
    // rfind at position 0 is a starts-with test for the argument-error prefix.
    return !r.ok() && r.error().rfind("invalid args `", 0) == 0;
}

struct RefusalCase {
    const char* command;
    const char* payload;
    const char* error;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AnswerTheExactText) {
    const auto& c = GetParam();
    auto payload = parse_json(c.payload);
    ASSERT_TRUE(payload.ok());
    auto r = call(c.command, *payload);
    ASSERT_FALSE(r.ok());
    // The whole error text must match exactly, not only its prefix.
    EXPECT_EQ(r.error(), c.error);
}

std::string case_name(const char* command, size_t index) {
    // The index keeps names unique when a command repeats. Characters that are not alphanumeric
    // become '_' because test names allow no others. For example, "data_dir " at index 1 gives
    // "1_data_dir_".
    std::string name = std::to_string(index) + "_" + command;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Command names match exactly, so case or a trailing space fails the lookup. An unsigned field
// rejects negatives, floats (2.0 and 2e0 alike) and strings. Byte arrays reject values outside 0
// to 255.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, Refusals,
    ::testing::Values(
        RefusalCase{"Data_dir", "{}", "Command Data_dir not found"},
        RefusalCase{"data_dir ", "{}", "Command data_dir  not found"},
        RefusalCase{"", "{}", "Command  not found"},
        RefusalCase{"load_transcript", R"({"cacheDir":"/tmp/x","clipId":"a","track":-1})",
                    "invalid args `track` for command `load_transcript`: invalid value: integer `-1`, expected u64"},
        RefusalCase{"load_transcript", R"({"cacheDir":"/tmp/x","clipId":"a","track":2.0})",
                    "invalid args `track` for command `load_transcript`: invalid type: floating point `2.0`, expected u64"},
        RefusalCase{"load_transcript", R"({"cacheDir":"/tmp/x","clipId":"a","track":2e0})",
                    "invalid args `track` for command `load_transcript`: invalid type: floating point `2.0`, expected u64"},
        RefusalCase{"load_transcript", R"({"cacheDir":"/tmp/x","clipId":"a","track":"2"})",
                    "invalid args `track` for command `load_transcript`: invalid type: string \"2\", expected u64"},
        RefusalCase{"transcribe_track",
                    R"({"cacheDir":"c","path":"p","clipId":"i","track":0,"duration":1,"model":"tiny","language":5})",
                    "invalid args `language` for command `transcribe_track`: invalid type: integer `5`, expected a string"},
        RefusalCase{"write_binary_file", R"({"path":"/nonexistent/x","contents":[1,256]})",
                    "invalid args `contents` for command `write_binary_file`: invalid value: integer `256`, expected u8"},
        RefusalCase{"write_binary_file", R"({"path":"/nonexistent/x","contents":[-1]})",
                    "invalid args `contents` for command `write_binary_file`: invalid value: integer `-1`, expected u8"},
        RefusalCase{"write_binary_file", R"({"path":"/nonexistent/x","contents":"abc"})",
                    "invalid args `contents` for command `write_binary_file`: invalid type: string \"abc\", expected a sequence"},
        RefusalCase{"save_project", R"({"path":"/nonexistent/p.nbproj"})",
                    "invalid args `data` for command `save_project`: command save_project missing required key data"},
        RefusalCase{"file_exists", R"({"path":null})",
                    "invalid args `path` for command `file_exists`: invalid type: null, expected a string"},
        RefusalCase{"file_exists", R"({"path":true})",
                    "invalid args `path` for command `file_exists`: invalid type: boolean `true`, expected a string"},
        RefusalCase{"file_exists", R"({"path":[]})",
                    "invalid args `path` for command `file_exists`: invalid type: sequence, expected a string"},
        RefusalCase{"file_exists", R"({"path":{}})",
                    "invalid args `path` for command `file_exists`: invalid type: map, expected a string"},
        RefusalCase{"process_clip", R"({"cacheDir":"c","path":"p","clipId":"i","duration":"long","audioTrackCount":1})",
                    "invalid args `duration` for command `process_clip`: invalid type: string \"long\", expected f64"},
        // No argument object at all: refused for the first key.
        RefusalCase{"file_exists", "null",
                    "invalid args `path` for command `file_exists`: command file_exists missing required key path"},
        RefusalCase{"probe_video", "[]",
                    "invalid args `path` for command `probe_video`: command probe_video missing required key path"},
        // Two bad arguments: the first in table order is reported.
        RefusalCase{"process_clip", R"({"cacheDir":1,"path":"p","clipId":2,"duration":1,"audioTrackCount":-3})",
                    "invalid args `cacheDir` for command `process_clip`: invalid type: integer `1`, expected a string"},
        RefusalCase{"transcribe_track", R"({"cacheDir":"c","path":"p","clipId":"i","track":1.5,"duration":"x"})",
                    "invalid args `track` for command `transcribe_track`: invalid type: floating point `1.5`, expected u64"}),
    [](const auto& info) { return case_name(info.param.command, info.index); });

struct AcceptCase {
    const char* command;
    const char* payload;
};

class Accepted : public ::testing::TestWithParam<AcceptCase> {};

// An accepted call may still fail in its body, for example on a nonexistent path, but never with
// an argument or not-found error.
TEST_P(Accepted, ReachTheBody) {
    const auto& c = GetParam();
    auto payload = parse_json(c.payload);
    ASSERT_TRUE(payload.ok());
    auto r = call(c.command, *payload);
    EXPECT_FALSE(is_argument_error(r)) << r.error();
    if (!r.ok()) {
        EXPECT_EQ(r.error().find(" not found"), std::string::npos) << r.error();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dispatcher, Accepted,
    ::testing::Values(
        AcceptCase{"load_transcript", R"({"cacheDir":"/nonexistent/c","clipId":"abc","track":2})"},
        AcceptCase{"load_transcript", R"({"cacheDir":"/nonexistent/c","clipId":"abc","track":18446744073709551615})"},
        AcceptCase{"transcribe_track",
                   R"({"cacheDir":"/nonexistent/c","path":"/nonexistent/p","clipId":"i","track":0,"duration":1,"model":"tiny"})"},
        AcceptCase{"transcribe_track",
                   R"({"cacheDir":"/nonexistent/c","path":"/nonexistent/p","clipId":"i","track":0,"duration":1,"model":"tiny","language":null})"},
        AcceptCase{"write_binary_file", R"({"path":"/nonexistent/dir/x","contents":[]})"},
        AcceptCase{"save_project", R"({"path":"/nonexistent/dir/p.nbproj","data":null})"},
        AcceptCase{"file_exists", R"({"path":"","unused":[1,2,3]})"},
        AcceptCase{"is_store_build", "null"},
        AcceptCase{"support_info", "{}"}),
    [](const auto& info) { return case_name(info.param.command, info.index); });

TEST(Dispatcher, IsStoreBuildIsFalseOutsideFlatpakAndSnap) {
    // SNAP is cleared so the process does not look like a snap build.
    unsetenv("SNAP");
    auto r = call("is_store_build", Json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Json(false));
}

TEST(Dispatcher, BytesPayloadIsRefusedForTheFirstKey) {
    auto app = std::make_shared<test::RecordingHandle>();
    std::optional<Result<Json>> answer;
    // The third CommandCall field marks a bytes payload. It is refused for the table's first key,
    // and the command still counts as handled.
    bool handled = command_handler(app, CommandCall{"file_exists", nullptr, true},
                                   [&](Result<Json> r) { answer.emplace(std::move(r)); });
    EXPECT_TRUE(handled);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(),
              "invalid args `path` for command `file_exists`: command file_exists expected a value for key path but "
              "the IPC call used a bytes payload");
}

TEST(Dispatcher, UnknownNameIsNotHandledAndAnswersNothing) {
    auto app = std::make_shared<test::RecordingHandle>();
    bool answered = false;
    // An unknown name returns false and the callback is never called.
    EXPECT_FALSE(command_handler(app, CommandCall{"nope", Json::object()}, [&](Result<Json>) { answered = true; }));
    EXPECT_FALSE(answered);
}

TEST(Dispatcher, AsyncRefusalIsHandledAtOnceAndAnsweredFromTheTask) {
    auto app = std::make_shared<test::RecordingHandle>();
    // The promise is held by shared_ptr and captured by value, so the task thread can still fulfil
    // it after the call returns.
    auto promise = std::make_shared<std::promise<std::pair<Result<Json>, std::thread::id>>>();
    auto future = promise->get_future();
    bool handled = command_handler(app, CommandCall{"probe_video", Json::object()}, [promise](Result<Json> r) {
        promise->set_value({std::move(r), std::this_thread::get_id()});
    });
    EXPECT_TRUE(handled);
    // The ten-second wait keeps a lost answer from hanging the test.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [answer, thread] = future.get();
    // The refusal arrives from a task thread even though the arguments were rejected.
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(answer.error(),
              "invalid args `path` for command `probe_video`: command probe_video missing required key path");
}

TEST(Dispatcher, SyncCommandsAnswerOnTheCallingThread) {
    auto app = std::make_shared<test::RecordingHandle>();
    std::thread::id answered_on;
    command_handler(app, CommandCall{"is_store_build", Json::object()},
                    [&](Result<Json>) { answered_on = std::this_thread::get_id(); });
    // A synchronous command has already answered by the time command_handler returns.
    EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(Dispatcher, AsyncFlagsFollowTheTable) {
    // These seven commands run as tasks; every other listed command is synchronous.
    for (auto name : {"probe_video", "process_clip", "setup_ffmpeg", "transcribe_track", "download_model",
                      "setup_whisper_binary", "install_vc_redist"})
        EXPECT_TRUE(is_async_command(name)) << name;
    for (auto name : {"data_dir", "file_exists", "save_project", "load_project", "support_info", "write_text_file",
                      "write_binary_file", "cache_dir_for_project", "open_logs_dir", "is_store_build",
                      "crash_log_info", "ffmpeg_status", "whisper_status", "load_transcript"})
        EXPECT_FALSE(is_async_command(name)) << name;
}

TEST(Invoke, PrintsTheAnswerAsAJsonLine) {
    auto out = test::run_invoke("is_store_build", "{}", {"SNAP"});
    EXPECT_EQ(out.exit_code, 0);
    ASSERT_EQ(out.lines.size(), 1u);
    // Each answer is one JSON line with ok and either value or error.
    EXPECT_EQ(to_compact_json(out.lines[0]), R"({"ok":true,"value":false})");

    out = test::run_invoke("no_such_command", "{}");
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(to_compact_json(out.lines[0]), R"({"ok":false,"error":"Command no_such_command not found"})");
}

}  // namespace

namespace {

TEST(Args, NonNegativeSignedNumbersBuiltInCodeAreIntegers) {
    Json payload = Json::object();
    // A value set from C++ is stored as signed, yet a non-negative one still reads as u64.
    payload["track"] = 3;                      // stored as a signed integer
    payload["contents"] = Json::array({1, 255});
    Args args("cmd", payload);
    ASSERT_TRUE(args.integer("track").ok());
    EXPECT_EQ(*args.integer("track"), 3u);
    auto bytes = args.bytes("contents");
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{1, 255}));
    payload["track"] = -3;
    // A negative signed value is refused with the same text as a negative JSON number.
    EXPECT_EQ(Args("cmd", payload).integer("track").error(),
              "invalid args `track` for command `cmd`: invalid value: integer `-3`, expected u64");
}

}  // namespace
