#pragma once
// Where whisper-cli and the speech models live, and the checks every caller
// of the recognizer shares: the managed folders, the bounded search for a
// program, the model id test and the Visual C++ runtime test.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::transcription {

// The speech models the page offers; other ids of safe characters are
// accepted too.
inline constexpr std::array<std::string_view, 6> kSpeechModelIds{"tiny",   "base",           "small",
                                                                 "medium", "large-v3-turbo", "large-v3"};

// The voice-activity model, kept in the models folder beside the speech models.
inline constexpr std::string_view kVadModelFileName = "ggml-silero-v5.1.2.bin";

// whisper-cli's program names, tried in this order.
inline constexpr std::array<std::string_view, 2> kWhisperProgramNames{"whisper-cli", "main"};

// Deepest subfolder level find_in_tree looks into (the start folder is 0).
inline constexpr unsigned kMaxSearchDepth = 3;

// "models" and "whisper" in the app data folder, created with every missing
// parent on every call. "unknown path" when there is no app data folder.
Result<std::string> models_dir();
Result<std::string> whisper_dir();

// The first regular file named exactly `name` (byte for byte) in `dir` or
// its subfolders down to kMaxSearchDepth: a folder's own files before its
// subfolders, subfolders in listing order, each searched to the bottom
// before the next. Unreadable folders and entries yield nothing.
std::optional<std::string> find_in_tree(const std::string& dir, std::string_view name, unsigned depth = 0);

// whisper-cli in the managed whisper folder: each program name is searched
// through the whole tree before the next one is tried.
std::optional<std::string> find_whisper_program(const std::string& whisper_folder);

// The model id test: one of kSpeechModelIds, or only ASCII letters, digits,
// "-", "_" and "." without "..". Refused ids never reach a path.
bool is_valid_model_id(std::string_view id);
Status check_model_id(std::string_view id);

// "ggml-<id>.bin".
std::string model_file_name(std::string_view id);

// The ids of the "ggml-<id>.bin" entries of the models folder (files and
// folders alike), in listing order; empty when the folder cannot be listed.
std::vector<std::string> list_model_ids(const std::string& models_folder);

// The Windows rule for the Visual C++ runtime: vcruntime140.dll and
// msvcp140.dll both in System32 of %SystemRoot% (else C:\Windows).
// `env` answers a variable's raw value; `exists` tests a path.
bool vc_runtime_present(const std::function<std::optional<std::string>(const char*)>& env,
                        const std::function<bool(const std::string&)>& exists);

// Whether whisper-cli has the runtime it needs. Linux builds need no
// Visual C++ runtime, so this is always true here.
bool vc_runtime_installed();

struct WhisperStatus {
    std::optional<std::string> binary;
    std::vector<std::string> models;
    bool vc_runtime = false;

    Json to_json() const;
};

// Looks for whisper-cli and lists the models anew on every call.
Result<WhisperStatus> query_whisper_status();

}  // namespace nabrisk::transcription
