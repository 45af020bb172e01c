/*
 * Maps the page's command names to their bodies and runs them. A fixed table pairs each name with
 * whether it runs asynchronously and a function that reads its named arguments from Args and calls
 * into the media, transcription, project and crash-log code. command_handler looks the name up and
 * then either runs a synchronous body on the calling thread, answering at once, or hands an
 * asynchronous one to runtime::spawn with its own task id and answers from that task when it ends.
 * dispatch adds the not-found answer on top, and is_async_command tells callers ahead of time
 * which way a name will go.
 */
#include "shell/command_handler.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "media/ffmpeg_setup.h"
#include "media/pipeline.h"
#include "media/probe.h"
#include "media/tools.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "shell/args.h"
#include "shell/crash_log.h"
#include "shell/project_files.h"
#include "shell/runtime.h"
#include "shell/text.h"
#include "transcription/transcribe.h"
#include "transcription/vc_redist.h"
#include "transcription/whisper_setup.h"
#include "transcription/whisper_status.h"

namespace nabrisk {
namespace {

// A store install runs inside Flatpak or Snap.
Result<Json> is_store_build() { return platform::exists("/.flatpak-info") || std::getenv("SNAP") != nullptr; }

// Creates the logs folder before asking the platform to open it, so the folder can be shown even
// when nothing has been logged yet. Either failure's error is returned unchanged, and success
// answers JSON null.
Result<Json> open_logs_dir(AppHandle& app) {
    std::string dir = platform::logs_dir();
    if (auto made = platform::create_dir_all(dir); !made) return std::move(made).take_error();
    if (auto opened = app.open_with_default(utf8_lossy(dir)); !opened) return std::move(opened).take_error();
    return nullptr;
}

// Reads every argument first (in table order; the first refusal wins), then
// runs the body.
#define TRY_ARG(var, expr)                              \
    auto var = (expr);                                  \
    if (!var) return std::move(var).take_error();

using Body = Result<Json> (*)(AppHandle& app, const Args& args);

// One table row: the name the page sends, whether the body runs as a spawned task instead of on
// the caller's thread, and the body itself.
struct Command {
    std::string_view name;
    bool async;
    Body run;
};

// The array size must equal the number of rows, which is 21 here. With fewer initialisers the rest
// would be rows with an empty name and no body, and find_command could still match them. The
// search is linear, so with a duplicate name the earlier row wins.
constexpr std::array<Command, 21> kCommands{{
    {"data_dir", false, [](AppHandle&, const Args&) { return data_dir(); }},
    {"file_exists", false,
     [](AppHandle&, const Args& a) -> Result<Json> {
         // Arguments are read in TRY_ARG order. The first one that cannot be read becomes the
         // answer, and the fields after it are not read.
         TRY_ARG(path, a.text("path"));
         return file_exists(*path);
     }},
    {"save_project", false,
     [](AppHandle&, const Args& a) -> Result<Json> {
         TRY_ARG(path, a.text("path"));
         TRY_ARG(data, a.value("data"));
         return save_project(*path, *data);
     }},
    {"load_project", false,
     [](AppHandle&, const Args& a) -> Result<Json> {
         TRY_ARG(path, a.text("path"));
         return load_project(*path);
     }},
    {"support_info", false, [](AppHandle&, const Args&) { return support_info(); }},
    {"write_text_file", false,
     [](AppHandle&, const Args& a) -> Result<Json> {
         TRY_ARG(path, a.text("path"));
         TRY_ARG(contents, a.text("contents"));
         return write_text_file(*path, *contents);
     }},
    {"write_binary_file", false,
     [](AppHandle&, const Args& a) -> Result<Json> {
         TRY_ARG(path, a.text("path"));
         TRY_ARG(contents, a.bytes("contents"));
         return write_binary_file(*path, *contents);
     }},
    {"cache_dir_for_project", false,
     [](AppHandle&, const Args& a) -> Result<Json> {
         TRY_ARG(path, a.text("path"));
         return cache_dir_for_project(*path);
     }},
    {"open_logs_dir", false, [](AppHandle& app, const Args&) { return open_logs_dir(app); }},
    {"is_store_build", false, [](AppHandle&, const Args&) { return is_store_build(); }},
    {"crash_log_info", false, [](AppHandle&, const Args&) { return crash_log_info(); }},
    {"ffmpeg_status", false, [](AppHandle&, const Args&) { return media::ffmpeg_status(); }},
    {"whisper_status", false, [](AppHandle&, const Args&) { return transcription::whisper_status(); }},
    {"load_transcript", false,
     [](AppHandle&, const Args& a) -> Result<Json> {
         TRY_ARG(cache_dir, a.text("cacheDir"));
         TRY_ARG(clip_id, a.text("clipId"));
         TRY_ARG(track, a.integer("track"));
         return transcription::load_transcript(*cache_dir, *clip_id, *track);
     }},
    {"probe_video", true,
     [](AppHandle& app, const Args& a) -> Result<Json> {
         TRY_ARG(path, a.text("path"));
         return media::probe_video(app, *path);
     }},
    {"process_clip", true,
     [](AppHandle& app, const Args& a) -> Result<Json> {
         TRY_ARG(cache_dir, a.text("cacheDir"));
         TRY_ARG(path, a.text("path"));
         TRY_ARG(clip_id, a.text("clipId"));
         TRY_ARG(duration, a.number("duration"));
         TRY_ARG(count, a.integer("audioTrackCount"));
         return media::process_clip(app, *cache_dir, *path, *clip_id, *duration, *count);
     }},
    {"setup_ffmpeg", true, [](AppHandle& app, const Args&) { return media::setup_ffmpeg(app); }},
    {"transcribe_track", true,
     [](AppHandle& app, const Args& a) -> Result<Json> {
         TRY_ARG(cache_dir, a.text("cacheDir"));
         TRY_ARG(path, a.text("path"));
         TRY_ARG(clip_id, a.text("clipId"));
         TRY_ARG(track, a.integer("track"));
         TRY_ARG(duration, a.number("duration"));
         TRY_ARG(model, a.text("model"));
         TRY_ARG(language, a.optional_text("language"));
         return transcription::transcribe_track(app, *cache_dir, *path, *clip_id, *track, *duration, *model,
                                                *language);
     }},
    {"download_model", true,
     [](AppHandle& app, const Args& a) -> Result<Json> {
         TRY_ARG(model, a.text("model"));
         return transcription::download_model(app, *model);
     }},
    {"setup_whisper_binary", true,
     [](AppHandle& app, const Args&) { return transcription::setup_whisper_binary(app); }},
    {"install_vc_redist", true, [](AppHandle& app, const Args&) { return transcription::install_vc_redist(app); }},
}};

#undef TRY_ARG

// Returns a pointer into the static table, so it stays valid inside the spawned tasks that keep
// it. Returns null when no row has the name.
const Command* find_command(std::string_view name) {
    for (const auto& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace

bool is_async_command(std::string_view name) {
    const Command* c = find_command(name);
    return c && c->async;
}

bool command_handler(const std::shared_ptr<AppHandle>& app, CommandCall call, Responder respond) {
    const Command* command = find_command(call.name);
    // An unknown name returns false before respond is touched, which leaves the answer to the
    // caller.
    if (!command) return false;
    if (!command->async) {
        // A synchronous row builds its Args and runs on the calling thread, answering before
        // command_handler returns.
        Args args(command->name, call.payload, call.bytes_payload);
        respond(command->run(*app, args));
        return true;
    }
    const std::uint64_t task_id = runtime::next_task_id();
    // The task takes the call and the responder by move and holds the app through a shared_ptr
    // copy, so it can outlive this call.
    runtime::spawn([app, command, task_id, call = std::move(call), respond = std::move(respond)]() {
        Result<Json> answer = nullptr;
        // Args is built inside the try, so anything thrown while reading arguments is caught as
        // well as what the body throws.
        try {
            Args args(command->name, call.payload, call.bytes_payload);
            answer = command->run(*app, args);
        } catch (...) {
            // Any exception becomes a panic report plus an error answer naming the task id, so the
            // responder is still called exactly once.
            auto message = current_exception_message();
            report_panic(message);
            answer = err(runtime::panicked_text(task_id, message));
        }
        respond(std::move(answer));
    });
    return true;
}

// The name is copied before call is moved, for the not-found text. The responder sits in a
// shared_ptr so that the wrapper handed to command_handler and the not-found path here reach the
// same object; only one of them ever calls it.
void dispatch(const std::shared_ptr<AppHandle>& app, CommandCall call, Responder respond) {
    std::string name = call.name;
    auto shared = std::make_shared<Responder>(std::move(respond));
    if (!command_handler(app, std::move(call), [shared](Result<Json> r) { (*shared)(std::move(r)); }))
        (*shared)(err("Command " + name + " not found"));
}

}  // namespace nabrisk
