#pragma once
// The shared downloader: one URL into one file, with download_progress
// events.
#include <optional>
#include <string>

#include "platform/http.h"
#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::media {

Status download_with_progress(AppHandle& app, const std::string& url, const std::string& dest,
                              const std::string& kind);

struct DownloadProgress {
    std::string kind;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
};

Json download_progress_json(const DownloadProgress& progress);
std::string serialize_download_progress(const DownloadProgress& progress);

// dest with its last extension replaced by "part" ("a.tar.gz" -> "a.tar.part",
// "name" -> "name.part").
std::string part_path(const std::string& dest);

struct DownloadOptions {
    platform::http::Options http;
    // Lower-case hex; when set, a body with another digest is refused and
    // dest is left alone.
    std::optional<std::string> sha256;
};

// The client settings every download starts from (the test CA when the
// test tool names one).
DownloadOptions default_download_options();

// For programs the application will run: https only, redirects included.
DownloadOptions program_download_options();

Status download_file(AppHandle& app, const std::string& url, const std::string& dest, const std::string& kind,
                     const DownloadOptions& options);

}  // namespace nabrisk::media
