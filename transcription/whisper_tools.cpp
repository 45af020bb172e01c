/*
 * Locates whisper-cli and the speech models. The managed folders are made under the app data
 * folder on each call. find_in_tree runs a bounded depth-first search that never follows links,
 * and find_whisper_program runs it for each program name in turn. query_whisper_status combines
 * that search with a fallback to media::resolve_tool, the model listing and the runtime test into
 * a WhisperStatus.
 */
#include "transcription/whisper_tools.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "media/tool_resolution.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "shell/paths.h"
#include "shell/text.h"

namespace nabrisk::transcription {
namespace {

Result<std::string> app_data_subdir(const char* name) {
    auto base = platform::app_data_dir();
    if (!base) return err("unknown path");
    std::string dir = paths::join(*base, name);
    if (auto made = platform::create_dir_all(dir); !made) return std::move(made).take_error();
    return dir;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

enum class EntryKind { File, Folder, Other };

// The entry's own type; links are not followed, so a link is neither.
EntryKind kind_of(const std::string& dir, const dirent* entry) {
    // d_type is used when the file system fills it. Links and other types are Other, so they are
    // never matched or entered.
    switch (entry->d_type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Folder;
        // DT_UNKNOWN falls back to lstat, which also does not follow links; an lstat failure
        // counts as Other.
        case DT_UNKNOWN: break;
        default: return EntryKind::Other;
    }
    struct stat st;
    if (::lstat(paths::join(dir, entry->d_name).c_str(), &st) != 0) return EntryKind::Other;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    return EntryKind::Other;
}

bool is_dot_entry(std::string_view name) { return name == "." || name == ".."; }

// Windows joins with a backslash unless the first part already ends in a
// separator.
std::string windows_join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += name;
    return out;
}

}  // namespace

Result<std::string> models_dir() { return app_data_subdir("models"); }
Result<std::string> whisper_dir() { return app_data_subdir("whisper"); }

std::optional<std::string> find_in_tree(const std::string& dir, std::string_view name, unsigned depth) {
    if (depth > kMaxSearchDepth) return std::nullopt;
    // c_str would cut a path at an embedded NUL, so such a path finds nothing.
    if (dir.find('\0') != std::string::npos) return std::nullopt;
    DirPtr listing(::opendir(dir.c_str()));
    if (!listing) return std::nullopt;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(listing.get())) {
        std::string_view entry_name = entry->d_name;
        if (is_dot_entry(entry_name)) continue;
        switch (kind_of(dir, entry)) {
            case EntryKind::File:
                // A match returns before any subfolder is opened. A name that is not valid UTF-8
                // is never returned.
                if (entry_name == name && is_valid_utf8(entry_name)) return paths::join(dir, entry_name);
                break;
            case EntryKind::Folder: folders.push_back(paths::join(dir, entry_name)); break;
            case EntryKind::Other: break;
        }
    }
    // The listing is closed before recursing, so at most one directory handle is open at a time,
    // however deep the search goes.
    listing.reset();
    // Depth rises by one per level, so folders at depth 4 are rejected without being opened.
    for (const auto& folder : folders)
        if (auto found = find_in_tree(folder, name, depth + 1)) return found;
    return std::nullopt;
}

std::optional<std::string> find_whisper_program(const std::string& whisper_folder) {
    for (auto name : kWhisperProgramNames)
        if (auto found = find_in_tree(whisper_folder, name, 0)) return found;
    return std::nullopt;
}

bool is_valid_model_id(std::string_view id) {
    // A listed id passes at once. Any other id needs only allowed characters and no "..":
    // "my.model" passes, while "../x" and "a/b" fail. The empty id passes.
    if (std::find(kSpeechModelIds.begin(), kSpeechModelIds.end(), id) != kSpeechModelIds.end()) return true;
    bool safe_chars = std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
    return safe_chars && id.find("..") == std::string_view::npos;
}

Status check_model_id(std::string_view id) {
    if (is_valid_model_id(id)) return {};
    return err("invalid model id: " + debug_quoted(utf8_lossy(id)));
}

std::string model_file_name(std::string_view id) { return "ggml-" + std::string(id) + ".bin"; }

std::vector<std::string> list_model_ids(const std::string& models_folder) {
    std::vector<std::string> ids;
    if (models_folder.find('\0') != std::string::npos) return ids;
    DirPtr listing(::opendir(models_folder.c_str()));
    if (!listing) return ids;
    constexpr std::string_view prefix = "ggml-", suffix = ".bin";
    while (const dirent* entry = ::readdir(listing.get())) {
        std::string_view name = entry->d_name;
        // Names that are not UTF-8 or are too short for both affixes are skipped; "ggml-.bin"
        // yields the empty id.
        if (!is_valid_utf8(name) || name.size() < prefix.size() + suffix.size()) continue;
        if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) continue;
        // "ggml-base.bin" gives "base", and the voice-activity file is listed as "silero-v5.1.2"
        // too.
        ids.emplace_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    }
    return ids;
}

bool vc_runtime_present(const std::function<std::optional<std::string>(const char*)>& env,
                        const std::function<bool(const std::string&)>& exists) {
    std::string windows = "C:\\Windows";
    if (auto root = env("SystemRoot"); root && is_valid_utf8(*root)) windows = *root;
    std::string system32 = windows_join(windows, "System32");
    // SystemRoot "D:\Win\" gives D:\Win\System32\vcruntime140.dll with no doubled separator.
    // msvcp140.dll is tested only when that first file exists.
    if (!exists(windows_join(system32, "vcruntime140.dll"))) return false;
    return exists(windows_join(system32, "msvcp140.dll"));
}

bool vc_runtime_installed() { return true; }

Json WhisperStatus::to_json() const {
    Json out = Json::object();
    // A missing program becomes JSON null, not an empty string.
    out["binary"] = binary ? Json(utf8_lossy(*binary)) : Json(nullptr);
    out["models"] = models;
    out["vc_runtime"] = vc_runtime;
    return out;
}

Result<WhisperStatus> query_whisper_status() {
    auto wdir = whisper_dir();
    if (!wdir) return std::move(wdir).take_error();
    WhisperStatus status;
    status.binary = find_whisper_program(*wdir);
    if (!status.binary) {
        // The media tools' folders only: a bare name (the program search) is never taken.
        std::string resolved = media::resolve_tool(kWhisperProgramNames[0]);
        // An empty or relative result, such as a bare "whisper-cli", is discarded, so binary stays
        // empty.
        if (!resolved.empty() && resolved.front() == '/' && platform::exists(resolved)) status.binary = resolved;
    }
    auto mdir = models_dir();
    if (!mdir) return std::move(mdir).take_error();
    status.models = list_model_ids(*mdir);
    status.vc_runtime = vc_runtime_installed();
    return status;
}

}  // namespace nabrisk::transcription
