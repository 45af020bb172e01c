#pragma once
// Installing whisper-cli from the latest release.
#include <optional>
#include <string>
#include <string_view>

#include "media/downloader.h"
#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::transcription {

Result<Json> setup_whisper_binary(AppHandle& app);

// Release asset tests on a lower-cased file name, in priority order. Linux
// builds only: each also wants "linux" in the name.
bool is_cublas12_asset(std::string_view lower_name);
bool is_cublas_asset(std::string_view lower_name);
bool is_cuda_asset(std::string_view lower_name);
bool is_cpu_asset(std::string_view lower_name);

using AssetTest = bool (*)(std::string_view);

struct ReleaseAsset {
    std::string url;
    std::optional<std::string> sha256;  // from the listing's "sha256:<hex>" digest
};

// The first element of `assets` whose lower-cased `name` passes `test` and
// that has a text `browser_download_url`.
std::optional<ReleaseAsset> pick_asset(const Json& assets, AssetTest test);
std::optional<std::string> pick_release_asset(const Json& assets, AssetTest test);

// Unpacks the whole archive below `folder`; entries that would land outside
// it end the extraction with an error.
Status extract_whisper_archive(const std::string& archive, const std::string& folder);

// The command's work with its folder, release query address and download
// options given (setup_whisper_binary passes the managed folder and the
// build's address).
Result<Json> setup_whisper_binary_in(AppHandle& app, const std::string& folder, const std::string& query_url,
                                     const media::DownloadOptions& options);

}  // namespace nabrisk::transcription
