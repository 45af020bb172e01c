/*
 * Fetches the managed ffmpeg archive, checks it against a SHA-256 when one is known, unpacks
 * ffmpeg and ffprobe, and answers the folder. setup_ffmpeg_in first creates the folder. It takes
 * the digest from the given options, or else from a checksums.sha256 listing in the same directory
 * as the archive address. It downloads through download_file, runs extract_ffmpeg_archive on a
 * blocking runtime thread and deletes the archive. Success then requires an ffmpeg file in the
 * folder.
 */
#include "media/ffmpeg_setup.h"

#include <strings.h>
#include <unistd.h>

#include <sstream>

#include "media/tool_resolution.h"
#include "platform/archive.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "shell/paths.h"
#include "shell/runtime.h"
#include "shell/settings.h"
#include "shell/text.h"

namespace nabrisk::media {
namespace {

constexpr const char* kWantedPrograms[] = {"ffmpeg", "ffprobe"};
constexpr const char kChecksumListing[] = "checksums.sha256";
// The listing is capped at 1 MiB.
constexpr std::size_t kMaxListingBytes = 1 << 20;

// The address without query or fragment, split at its last "/".
std::pair<std::string, std::string> split_last_segment(const std::string& url) {
    // Example: "a/b/f.zip?x=1#y" gives base "a/b/" and file "f.zip". An address without '/' gives
    // the whole address as base and an empty file.
    std::string bare = url.substr(0, url.find_first_of("?#"));
    auto slash = bare.rfind('/');
    if (slash == std::string::npos) return {bare, ""};
    return {bare.substr(0, slash + 1), bare.substr(slash + 1)};
}

}  // namespace

// With no file name no request is made and no digest is answered.
Result<std::optional<std::string>> published_sha256(const std::string& archive_url,
                                                    const platform::http::Options& options) {
    auto [base, file] = split_last_segment(archive_url);
    if (file.empty()) return std::optional<std::string>{};
    // An address the download will refuse needs no listing.
    if (options.https_only && strncasecmp(archive_url.c_str(), "https://", 8) != 0)
        return std::optional<std::string>{};
    std::string listing;
    bool absent = false;
    auto failure = platform::http::get(
        base + kChecksumListing, options,
        [&](const platform::http::Head& head) -> Status {
            // A 404 means there is no listing, which is not an error; any body that follows is
            // ignored.
            if (head.status == 404) {
                absent = true;
                return {};
            }
            if (std::string status = platform::http::status_error_text(head); !status.empty())
                return err("download failed: " + status);
            return {};
        },
        [&](std::string_view chunk) -> Status {
            if (absent) return {};
            // The limit is checked before appending, so the buffer never exceeds 1 MiB.
            if (listing.size() + chunk.size() > kMaxListingBytes) return err("checksum listing too large");
            listing.append(chunk);
            return {};
        });
    if (failure) {
        if (failure->stage == platform::http::Failure::Stage::Request) return err("download failed: " + failure->text);
        return err(failure->text);
    }
    if (absent) return std::optional<std::string>{};
    // Lines of "<hex digest>  <file name>" (a "*" before the name marks binary mode).
    std::istringstream lines(listing);
    std::string line;
    // The first space separates digest and name. The name is trimmed, and one leading '*' is
    // removed. The first line whose name equals the archive's file exactly and whose digest parses
    // wins. Lines without a space are skipped.
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto space = line.find(' ');
        if (space == std::string::npos) continue;
        std::string name = std::string(trim_ascii(line.substr(space + 1)));
        if (!name.empty() && name.front() == '*') name.erase(0, 1);
        std::string digest;
        if (name == file && platform::parse_sha256_hex(line.substr(0, space), digest))
            return std::optional<std::string>(digest);
    }
    return std::optional<std::string>{};
}

// Reads entries to the end of the archive. A later entry that matches the same program replaces
// the one written before it.
Status extract_ffmpeg_archive(const std::string& folder) {
    auto opened = platform::archive::Reader::open(paths::join(folder, kFfmpegArchiveName));
    if (!opened) return std::move(opened).take_error();
    auto& reader = **opened;
    for (;;) {
        auto next = reader.next();
        if (!next) return std::move(next).take_error();
        // A present but empty entry marks the end of the archive.
        if (!next->has_value()) return {};
        const auto& entry = **next;
        if (entry.type != platform::archive::EntryType::File) continue;
        for (const char* program : kWantedPrograms) {
            if (!entry.name.ends_with(std::string("bin/") + program)) continue;
            if (auto written = platform::archive::extract_entry_atomically(reader, paths::join(folder, program), 0755);
                !written)
                return written;
            // One entry matches at most one program.
            break;
        }
    }
}

Result<Json> setup_ffmpeg_in(AppHandle& app, const std::string& folder, const std::string& url,
                             const DownloadOptions& base_options) {
    if (auto made = platform::create_dir_all(folder); !made) return std::move(made).take_error();
    const std::string archive = paths::join(folder, kFfmpegArchiveName);

    DownloadOptions options = base_options;
    // A digest from the caller takes precedence. The listing may also yield none, and then the
    // download runs unchecked.
    if (!options.sha256) {
        auto digest = published_sha256(url, options.http);
        if (!digest) return std::move(digest).take_error();
        options.sha256 = *digest;
    }
    if (auto downloaded = download_file(app, url, archive, "ffmpeg", options); !downloaded)
        return std::move(downloaded).take_error();

    // folder is captured by value for the blocking task.
    if (auto extracted = runtime::run_blocking([folder] { return extract_ffmpeg_archive(folder); }); !extracted)
        return std::move(extracted).take_error();
    ::unlink(archive.c_str());  // a leftover archive is harmless

    // Only ffmpeg is checked; a missing ffprobe does not fail setup.
    if (!platform::exists(paths::join(folder, "ffmpeg")))
        return err("archive downloaded but ffmpeg not found inside");
    return Json(utf8_lossy(folder));
}

// Uses the program options, which accept https addresses only.
Result<Json> setup_ffmpeg(AppHandle& app) {
    auto folder = ffmpeg_dir();
    if (!folder) return err("no app data dir");
    return setup_ffmpeg_in(app, *folder, settings::get(settings::Setting::FfmpegArchiveUrl),
                           program_download_options());
}

}  // namespace nabrisk::media
