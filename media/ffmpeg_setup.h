#pragma once
// Downloading and unpacking the managed ffmpeg build.
#include <optional>
#include <string>

#include "media/downloader.h"
#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::media {

Result<Json> setup_ffmpeg(AppHandle& app);

// The archive file inside the managed folder.
inline constexpr const char kFfmpegArchiveName[] = "ffmpeg.zip";

// Downloads `url` into `folder` and unpacks ffmpeg and ffprobe there; answers
// the folder. `setup_ffmpeg` runs it with the managed folder and the build's
// archive address.
Result<Json> setup_ffmpeg_in(AppHandle& app, const std::string& folder, const std::string& url,
                             const DownloadOptions& options);

// Takes every entry ending in "bin/ffmpeg" or "bin/ffprobe" out of
// folder/ffmpeg.zip into folder (mode 0755, replaced only once copied whole).
Status extract_ffmpeg_archive(const std::string& folder);

// The SHA-256 the build's publisher lists for the archive in the
// "checksums.sha256" file of the same release, none when there is no such
// file or it does not name the archive.
Result<std::optional<std::string>> published_sha256(const std::string& archive_url,
                                                    const platform::http::Options& options);

}  // namespace nabrisk::media
